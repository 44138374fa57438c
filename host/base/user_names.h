// The names of the system's users, as findings and advice show them.
#pragma once

#include <sys/types.h>

#include <string>

namespace tolvane::host::base {

// The login name of `uid`, or "uid N" where the system knows none. Safe on
// any thread (the web view asks from its workers).
std::string UserName(uid_t uid);

}  // namespace tolvane::host::base
