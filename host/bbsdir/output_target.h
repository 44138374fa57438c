// The files the host may write for the person running it (the trace, and
// any other output named on the command line). Such a file may never be in
// the BBS directory, wherever its links lead, dangling ones included -
// bbs.db or its journals, a file that a run reads or writes, a hook - nor a
// FIFO, a device, a directory or a link to any of them (/dev/stdout): written
// over, the user base would be gone, a FIFO would hold the run for ever, and
// a file renamed over such a link would replace it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/base/host_error.h"
#include "host/bbsdir/bbs_dir.h"

namespace tolvane::host::bbsdir {

// Fails, naming `what` (e.g. "--trace"), when `target` may not be written
// for a run on `node` of `layout`: a command refuses its command line then.
HostStatus CheckOutputTarget(const std::string& target, const BbsLayout& layout, std::uint16_t node,
                             std::string_view what);

// Creates or empties the file `target` names, judged by CheckOutputTarget
// first, for writing: links in its name are followed once, to where it
// lands, and no further, so that a link planted there since is not followed
// and a folder swapped since is refused.
HostResult<int> CreateOutputFile(const std::string& target, const BbsLayout& layout, std::uint16_t node);

// The same failing with kind kUsage, for a command that refuses its command
// line then.
inline HostStatus RefuseProtectedOutput(const std::string& target, const BbsLayout& layout, std::uint16_t node,
                                        std::string_view what) {
    if (const HostStatus checked = CheckOutputTarget(target, layout, node, what); !checked)
        return Failure::Usage(checked.Error().reason);
    return Done{};
}

}  // namespace tolvane::host::bbsdir
