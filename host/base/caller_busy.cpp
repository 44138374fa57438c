#include "host/base/caller_busy.h"

#include "host/base/shown_text.h"

namespace tolvane::host::base {

std::string CallerBusyReason(std::string_view name, std::optional<std::uint16_t> node) {
    return "caller " + ShownName(std::string(name)) + " is in a run on " +
           (node ? "node " + std::to_string(*node) : std::string("another node"));
}

}  // namespace tolvane::host::base
