// `tolvane serve`: the sysop's read-only view of a BBS directory in a
// browser. The server is a program of its own, tolvane-serve beside the
// module: the web library it links, and the TLS and C++ runtimes that come
// with it, would otherwise load at the start of every run.
#pragma once

#include "host/commands/command.h"

namespace tolvane::host::commands {

extern const Command kServeCommand;

}  // namespace tolvane::host::commands
