// `tolvane door`: the run of a caller whom another BBS host hands over in
// its drop files. The caller's row is made or updated from the files'
// figures in the run's own transaction, the run is exactly a run, and its
// outcome goes back where the host reads it.
#pragma once

#include "host/commands/command.h"

namespace tolvane::host::commands {

extern const Command kDoorCommand;

}  // namespace tolvane::host::commands
