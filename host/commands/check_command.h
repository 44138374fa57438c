// `tolvane check`: what a run would make of a BBS directory, changing
// nothing.
#pragma once

#include "host/commands/command.h"

namespace tolvane::host::commands {

extern const Command kCheckCommand;

}  // namespace tolvane::host::commands
