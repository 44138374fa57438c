// The user base of the BBS package a door runs under: the caller's true
// figures read from it, and the new level written into it in the host's
// own discipline.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/host_error.h"

namespace tolvane::host::hostbase {

// The caller's figures as the host's own user base holds them.
struct HostCallerFigures {
    std::int64_t level = 0;
    std::int64_t numUploads = 0;
    std::int64_t numDownloads = 0;
    std::int64_t kbUploaded = 0;
    std::int64_t kbDownloaded = 0;
    // Where they were read, for the door's summary: "ENiGMA db/user.sqlite3, user 2".
    std::string source;
};

// What a saved run changed.
struct LevelChange {
    std::uint16_t oldLevel = 0;
    std::uint16_t newLevel = 0;
    std::int32_t minutesAdded = 0;
};

// What `check` finds in a host's user base.
struct HostFinding {
    bool error = false;  // else a warning
    std::string file;    // the host's file it is about
    std::string problem;
    std::string remedy;
};

// The levels of TOLVANE's policy, which `check` holds against the host's.
struct PolicyLevels {
    struct Limit {
        std::uint16_t level = 0;
        std::int16_t timeLimit = 0;  // minutes a call
        std::int64_t position = 0;
    };
    std::vector<Limit> limits;           // the limits rows, in position order
    std::vector<std::uint16_t> written;  // what a run may write: each active tier's SECURITYn and SECURITYn - 1
    std::vector<std::int16_t> tierLevels;  // SECURITYn, index n - 1; below 1 for a tier not used
};

class HostUserBase {
public:
    virtual ~HostUserBase() = default;

    // The caller the host keys by `key` (its user number or id), refused when
    // the record's name is not `dropFileName` (letters compared without case).
    virtual HostResult<HostCallerFigures> ReadCaller(std::int64_t key, std::string_view dropFileName) = 0;

    // Writes `change` into the caller's record; the lines say what was written
    // (and, for minutes the host keeps nowhere, that they were not applied).
    virtual HostResult<std::vector<std::string>> ApplyChange(std::int64_t key, const LevelChange& change) = 0;

    // What `check` finds here once the user base is open: whether the
    // door's user may write it and a caller's figures can be read, and the
    // levels of `policy` the host cannot hold or keeps otherwise. None
    // unless the host's adapter looks.
    virtual std::vector<HostFinding> Check(const PolicyLevels& /*policy*/) { return {}; }

    // The levels the host's callers are at, each once, in order; empty where
    // the adapter does not read them.
    virtual std::vector<std::uint16_t> CallerLevels() { return {}; }
};

}  // namespace tolvane::host::hostbase
