/*
 * Asks getpwuid_r, its strings held in a local 4096-byte buffer; an entry too big for that also
 * gives "uid N".
 */
#include "host/base/user_names.h"

#include <pwd.h>

#include <array>

namespace tolvane::host::base {

std::string UserName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 4096> buffer{};
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return entry.pw_name;
    return "uid " + std::to_string(uid);
}

}  // namespace tolvane::host::base
