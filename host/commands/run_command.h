// `tolvane run`: the module run once for a caller, with the words after --
// handed to it.
#pragma once

#include "host/commands/command.h"

namespace tolvane::host::commands {

extern const Command kRunCommand;

}  // namespace tolvane::host::commands
