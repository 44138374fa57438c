/*
 * Resolves a given name against the stored ones in a single pass, where an exact match wins at
 * once, even after caseless ones.
 */
#include "host/userbase/caller_pick.h"

#include <string>

#include "host/base/ascii_text.h"

namespace tolvane::host::userbase {

HostResult<std::optional<std::size_t>> PickCallerName(std::string_view name, std::span<const std::string_view> names) {
    std::optional<std::size_t> picked;
    bool several = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return std::optional(i);
        if (!base::EqualWithoutAsciiCase(names[i], name)) continue;
        several = several || picked.has_value();
        if (!picked) picked = i;
    }
    // "bob" against "Bob" and "BOB" fails here, while "BOB" has already returned 1.
    if (several) return Failure{0, "the name \"" + std::string(name) + "\" matches several callers; give it exactly"};
    return picked;
}

}  // namespace tolvane::host::userbase
