// `tolvane demo`: a BBS directory made with the sample callers, and its
// example caller run.
#pragma once

#include "host/commands/command.h"

namespace tolvane::host::commands {

extern const Command kDemoCommand;

}  // namespace tolvane::host::commands
