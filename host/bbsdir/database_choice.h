// Which database holds a BBS directory's user base. By default DIR/bbs.db;
// DIR/tolvane.conf may name a PostgreSQL database instead, so that the BBS
// directories of several machines share one user base:
//
//   # comment
//   database = postgresql://USER@HOST/DB     (a libpq URI or keyword string)
//
// TOLVANE_DATABASE in the environment, when set and not empty, overrides it.
#pragma once

#include <optional>
#include <string>

#include "host/base/host_error.h"
#include "host/bbsdir/bbs_dir.h"

namespace tolvane::host::bbsdir {

inline constexpr const char* kDatabaseVariable = "TOLVANE_DATABASE";

struct DatabaseChoice {
    std::optional<std::string> postgres;  // a libpq connection text; unset: DIR/bbs.db
};

// TOLVANE_DATABASE, else tolvane.conf, else bbs.db. Fails for a
// tolvane.conf that cannot be read or holds anything but one database line.
HostResult<DatabaseChoice> ReadDatabaseChoice(const BbsLayout& layout);

// Writes tolvane.conf naming `connectionText`, readable by its owner only
// since the text may hold a password.
HostStatus WriteDatabaseConf(const BbsLayout& layout, const std::string& connectionText);

}  // namespace tolvane::host::bbsdir
