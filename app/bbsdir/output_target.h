// The files the host may write for the person running it (the trace, and
// any other output named on the command line). Such a file may never be one
// the BBS directory lives on - bbs.db or its journals, a file of the
// directory that a run reads or writes - nor a FIFO, a device or a
// directory: written over, the user base would be gone, and a FIFO would
// hold the run for ever.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/host_error.h"
#include "bbsdir/bbs_dir.h"

namespace tolvane::bbs {

// Fails, naming `what` (e.g. "--trace"), when `target` may not be written
// for a run on `node` of `layout`: a command refuses its command line then.
HostStatus CheckOutputTarget(const std::string& target, const BbsLayout& layout, std::uint16_t node,
                             std::string_view what);

// The same throwing UsageError, for the callers that take one.
inline void RefuseProtectedOutput(const std::string& target, const BbsLayout& layout, std::uint16_t node,
                                  std::string_view what) {
    if (const HostStatus checked = CheckOutputTarget(target, layout, node, what); !checked)
        throw UsageError(checked.Error().reason);
}

}  // namespace tolvane::bbs
