// `tolvane audit`: every caller's standing and the outcome of the next run,
// under the policy in force or a proposed one, without running anybody.
#pragma once

#include "host/commands/command.h"

namespace tolvane::host::commands {

extern const Command kAuditCommand;

}  // namespace tolvane::host::commands
