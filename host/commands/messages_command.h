// `tolvane messages`: the posted messages listed, with their bodies or in a
// table, CSV or JSON.
#pragma once

#include "host/commands/command.h"

namespace tolvane::host::commands {

extern const Command kMessagesCommand;

}  // namespace tolvane::host::commands
