// The user base of the BBS package a door runs under, opened by its kind.
#pragma once

#include <filesystem>
#include <memory>

#include "host/base/host_error.h"
#include "host/hostbase/host_choice.h"
#include "host/hostbase/host_user_base.h"

namespace tolvane::host::hostbase {

// The user base of the `kind` installed at `installation`, read with
// `settings` (its own lines of tolvane.conf); nullptr for a package whose
// drop files carry the caller's true figures and which reads the new level
// back from the door's write-back (Synchronet). Fails when the user base is
// not there or cannot be read, and for a setting the package has not.
HostResult<std::unique_ptr<HostUserBase>> OpenHostUserBase(HostKind kind, const std::filesystem::path& installation,
                                                           const HostSettings& settings);

}  // namespace tolvane::host::hostbase
