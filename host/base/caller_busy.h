// The line of a run that waited in vain for its caller, whichever lock it
// waited on: the host's lock file or the user base's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::host::base {

// "caller NAME is in a run on node N", or "on another node" when the node
// of the run that holds the caller is not known; "on node N of PLACE" when
// that run is on another machine or BBS directory, `place` as RunPlace made
// it there. NAME is the caller's as stored, when the user base holds it.
std::string CallerBusyReason(std::string_view name, std::optional<std::uint16_t> node,
                             std::string_view place = {});

// Where a run runs, as a run that waits for its caller names it: this
// machine's host name and the BBS directory, "bbs2:/srv/bbs".
std::string RunPlace(const std::string& directory);

}  // namespace tolvane::host::base
