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

#include "bbs/bbs_dir.h"

namespace tolvane::bbs {

// Throws UsageError naming `what` (e.g. "--trace") when `target` may not be
// written for a run on `node` of `layout`.
void RefuseProtectedOutput(const std::string& target, const BbsLayout& layout, std::uint16_t node,
                           std::string_view what);

}  // namespace tolvane::bbs
