// How a name given on a command line, in drop files or in the web view picks
// one caller of the user base, whichever backend holds it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "host/base/host_error.h"

namespace tolvane::host::userbase {

// Which of `names` (callers' names as stored) `name` picks: the one that is
// `name` exactly, else the only one that is `name` with ASCII letters
// compared without case; nullopt when none is. Fails with "the name "NAME"
// matches several callers; give it exactly" when several are and none
// exactly. Names that are not `name` without case may be among `names`.
HostResult<std::optional<std::size_t>> PickCallerName(std::string_view name, std::span<const std::string_view> names);

}  // namespace tolvane::host::userbase
