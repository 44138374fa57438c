/*
 * Words the reason a caller is busy, with name and place passed through ShownName, and builds the
 * host:directory text.
 */
#include "host/base/caller_busy.h"

#include <unistd.h>

#include <climits>

#include "host/base/shown_text.h"

namespace tolvane::host::base {

std::string CallerBusyReason(std::string_view name, std::optional<std::uint16_t> node, std::string_view place) {
    std::string reason = "caller " + ShownName(std::string(name)) + " is in a run on " +
                         (node ? "node " + std::to_string(*node) : std::string("another node"));
    if (!place.empty()) reason += " of " + ShownName(std::string(place));
    return reason;
}

std::string RunPlace(const std::string& directory) {
    char host[HOST_NAME_MAX + 1] = {};
    // The size passed spares the last zeroed byte, so a truncated name still ends in NUL; on
    // failure the host part is empty.
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    return std::string(host) + ":" + directory;
}

}  // namespace tolvane::host::base
