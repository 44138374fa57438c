// What `check` finds in the adapter of the host a BBS directory's
// tolvane.conf names: the host's user base found and readable (and writable
// as the door's user), a caller's figures read from it, and the levels of
// TOLVANE's policy the host cannot hold; for Synchronet, which keeps its own
// user base, its doors that run tolvane and whether they read it back.
#pragma once

#include <filesystem>
#include <vector>

#include "host/hostbase/host_choice.h"
#include "host/hostbase/host_user_base.h"

namespace tolvane::host::hostbase {

std::vector<HostFinding> CheckHost(const ConfiguredHost& host, const PolicyLevels& policy);

// Synchronet's side: ctrl/ and data/user/user.tab there, and each external
// program of ctrl/xtrn.ini whose command runs tolvane with "Modify User Data"
// on and a drop file type whose write-back this door writes.
std::vector<HostFinding> CheckSynchronet(const std::filesystem::path& installation, const PolicyLevels& policy);

}  // namespace tolvane::host::hostbase
