// A moment as bbs.db and the history store it: 2024-05-01T12:34:56Z.
#pragma once

#include <ctime>
#include <string>

namespace tolvane::host::base {

inline std::string UtcTimestamp(std::time_t when) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return stamp;
}

}  // namespace tolvane::host::base
