/*
 * Builds the memory blocks that are lent to the module and points a TolvaneHostData at them. The
 * object owns the blocks and directory strings while `data_` holds bare pointers into them, so it
 * must outlive their use. PutCaller refills the user block where it lies, and SecurityLevel reads
 * the level back out of that block.
 */
#include "host/module_loader/lent_records.h"

#include <algorithm>

#include "tolvane/tolvane_records.h"

namespace tolvane::host::module_loader {
namespace {

void FillUserRecord(std::vector<std::uint8_t>& block, const CallerValues& caller) {
    // Clearing first keeps the tail of a longer earlier name from surviving. The block keeps its
    // size and address, so pointers to it stay valid.
    std::fill(block.begin(), block.end(), std::uint8_t{0});
    // The name fits: kMaxNameBytes is the field's size less its NUL.
    tolvane_user_set_name(block.data(), caller.name.c_str());
    tolvane_user_set_security_level(block.data(), caller.securityLevel);
    tolvane_user_set_transfers(block.data(), caller.numDownloads, caller.kbDownloaded,
                               caller.numUploads, caller.kbUploaded);
}

std::vector<std::uint8_t> BuildUserRecord(const CallerValues& caller) {
    std::vector<std::uint8_t> block(TOLVANE_USER_RECORD_MIN_SIZE, 0);
    FillUserRecord(block, caller);
    return block;
}

std::vector<std::uint8_t> BuildLimitTable(std::span<const LimitValues> limits) {
    // One spare byte keeps the block's pointer valid when there is no row.
    std::vector<std::uint8_t> block(limits.size() * TOLVANE_LIMIT_RECORD_SIZE + 1, 0);
    for (std::size_t row = 0; row < limits.size(); ++row) {
        tolvane_limit_set_row(tolvane_limit_row(block.data(), row), limits[row].level,
                              limits[row].timeLimit, limits[row].freeDownloadKb,
                              limits[row].ratioPercent);
    }
    return block;
}

// The configuration block ends with the PEX directory text and its
// terminator, however long the directory is.
std::vector<std::uint8_t> BuildSystemConfig(const std::string& pexDir) {
    // The larger of the fixed minimum and what this path needs, so a short path still gets a full
    // block.
    std::vector<std::uint8_t> block(
        std::max<std::size_t>(TOLVANE_CONFIG_MIN_SIZE, tolvane_config_size_for(pexDir.c_str())), 0);
    tolvane_config_set_pex_dir(block.data(), block.size(), pexDir.c_str());
    return block;
}

}  // namespace

HostRecords::HostRecords(const CallerValues& caller, std::span<const LimitValues> limits,
                         std::uint16_t node, HostDirectories directories)
    : directories_(std::move(directories)),
      user_(BuildUserRecord(caller)),
      limits_(BuildLimitTable(limits)),
      config_(BuildSystemConfig(directories_.pexDir)) {
    data_.size = sizeof(TolvaneHostData);
    data_.current_user = user_.data();
    data_.current_user_size = user_.size();
    data_.limit_table = limits_.data();
    // Counts the rows only, without the spare byte: no rows give size 0 with a valid pointer.
    data_.limit_table_size = limits.size() * TOLVANE_LIMIT_RECORD_SIZE;
    data_.limit_count = static_cast<std::int16_t>(limits.size());
    data_.node_number = node;
    // Points into the string held by `directories_`, which must not change from here on.
    data_.msg_tmp_dir = directories_.msgTmpDir.c_str();
    data_.system_dir = directories_.systemDir.c_str();
    data_.system_config = config_.data();
    data_.system_config_size = config_.size();
}

void HostRecords::PutCaller(const CallerValues& caller) { FillUserRecord(user_, caller); }

// Taken from the block itself, so it gives whatever level stands there now, not the one last put
// in.
std::uint16_t HostRecords::SecurityLevel() const { return tolvane_user_security_level(user_.data()); }

}  // namespace tolvane::host::module_loader
