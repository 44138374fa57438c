// `tolvane door-setup`: the entry a BBS package needs to run `tolvane door`
// on a directory, printed ready to copy, and what the door needs beside it.
#pragma once

#include "host/commands/command.h"

namespace tolvane::host::commands {

extern const Command kDoorSetupCommand;

}  // namespace tolvane::host::commands
