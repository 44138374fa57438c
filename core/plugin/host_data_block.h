// The host's C block of lent records as the core's HostData: shared by the
// plug-in boundary and by the host program, which also runs the core on the
// block it lends.
#pragma once

#include <cstddef>
#include <span>

#include "core/services/record_views.h"
#include "tolvane/tolvane.h"

namespace tolvane {

namespace host_data_block_detail {
template <typename Byte>
std::span<Byte> BlockOf(Byte* bytes, std::size_t size) {
    if (bytes == nullptr) return {};
    return {bytes, size};
}
}  // namespace host_data_block_detail

// A NULL record pointer becomes an empty block, which HoldsAllFields then
// refuses.
inline HostData ToHostData(const TolvaneHostData& block) {
    using host_data_block_detail::BlockOf;
    HostData data;
    data.currentUser = BlockOf(block.current_user, block.current_user_size);
    data.limitTable = BlockOf(block.limit_table, block.limit_table_size);
    data.limitCount = block.limit_count;
    data.nodeNumber = block.node_number;
    data.msgTmpDir = block.msg_tmp_dir;
    data.systemDir = block.system_dir;
    data.systemConfig = BlockOf(block.system_config, block.system_config_size);
    return data;
}

}  // namespace tolvane
