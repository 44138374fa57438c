// `tolvane import`: callers, or limits rows, from a CSV file into the user
// base, all of them or none.
#pragma once

#include "host/commands/command.h"

namespace tolvane::host::commands {

extern const Command kImportCommand;

}  // namespace tolvane::host::commands
