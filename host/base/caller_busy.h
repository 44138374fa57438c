// The line of a run that waited in vain for its caller, whichever lock it
// waited on: the host's lock file or the user base's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::host::base {

// "caller NAME is in a run on node N", or "on another node" when the node
// of the run that holds the caller is not known.
std::string CallerBusyReason(std::string_view name, std::optional<std::uint16_t> node);

}  // namespace tolvane::host::base
