// `tolvane init`: a BBS directory made, with the sample callers or empty.
#pragma once

#include "host/commands/command.h"

namespace tolvane::host::commands {

extern const Command kInitCommand;

}  // namespace tolvane::host::commands
