// Where the caller of a door is: on a terminal or a socket that the host
// hands over as stdin and stdout, or on the socket a DOOR32.SYS names. The
// door's summary must not reach that line, and a door with no line at all
// has no caller.
#pragma once

#include <optional>

namespace tolvane::host::door {

// Whether `descriptor` is a terminal or a socket, a line a caller can be on.
bool IsLineDescriptor(int descriptor);

// Whether stderr is the caller's line: the same terminal or socket as
// `socket` where a DOOR32.SYS gives one, else as stdin or stdout.
bool StderrIsTheCallersLine(std::optional<int> socket);

// Whether no caller can be connected: no socket, and neither stdin nor
// stdout a terminal or a socket.
bool NoCallerConnected(std::optional<int> socket);

}  // namespace tolvane::host::door
