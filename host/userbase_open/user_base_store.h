// Opening and making the user base a BBS directory names, whichever kind of
// database holds it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/base/host_error.h"
#include "host/bbsdir/bbs_dir.h"
#include "host/bbsdir/database_choice.h"
#include "host/userbase/user_base.h"

namespace tolvane::host::userbase_open {

struct OpenedUserBase {
    std::string name;  // as a line names it: bbs.db's path, or the PostgreSQL database without its password
    std::unique_ptr<userbase::UserBase> base;
};

// Opens the user base `choice` names, checks its tables and names it.
// `busyNotice` is called when a bbs.db held by another node keeps this one
// waiting.
HostResult<OpenedUserBase> OpenUserBase(const bbsdir::BbsLayout& layout, const bbsdir::DatabaseChoice& choice,
                                        userbase::UserBase::Access access, userbase::UserBase::BusyNotice busyNotice = nullptr);

// The same for the database the directory chooses: TOLVANE_DATABASE, else
// tolvane.conf, else bbs.db. Fails too for a tolvane.conf that cannot be used.
HostResult<OpenedUserBase> OpenUserBase(const bbsdir::BbsLayout& layout, userbase::UserBase::Access access,
                                        userbase::UserBase::BusyNotice busyNotice = nullptr);

// Makes the user base of a new BBS directory, `fill` adding its first rows,
// and returns true: a new DIR/bbs.db, or the tables in an empty PostgreSQL
// database. A PostgreSQL database that already holds the tables, as another
// machine's BBS directory made them, is left as it is: false. Fails,
// changing nothing, for tables of another shape. `waitNotice` is called when
// a PostgreSQL server keeps it waiting.
HostResult<bool> CreateUserBase(const bbsdir::BbsLayout& layout, const bbsdir::DatabaseChoice& choice,
                                const std::function<HostStatus(userbase::UserBase&)>& fill,
                                userbase::UserBase::BusyNotice waitNotice = nullptr);

// The user base as a line may name it: the path of bbs.db, or the
// PostgreSQL connection text as given, each password in it masked.
HostResult<std::string> DescribeUserBase(const bbsdir::BbsLayout& layout, const bbsdir::DatabaseChoice& choice);

// A tolvane.conf that holds a password while others than its owner may read
// it: what is wrong and the chmod that mends it, as a warning says it.
// libpq itself ignores a password file that is open so.
struct ExposedPassword {
    std::string problem;
    std::string remedy;
};
std::optional<ExposedPassword> FindExposedPassword(const bbsdir::BbsLayout& layout);

}  // namespace tolvane::host::userbase_open
