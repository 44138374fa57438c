// `tolvane history`: the saved level changes listed.
#pragma once

#include "host/commands/command.h"

namespace tolvane::host::commands {

extern const Command kHistoryCommand;

}  // namespace tolvane::host::commands
