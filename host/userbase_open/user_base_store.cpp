/*
 * Picks PostgreSQL when the database choice has its `postgres` set and bbs.db otherwise, and hands
 * either back behind the UserBase interface. Opening reads the choice first if the caller brings
 * none, then opens the backend, then describes it. Creating branches the same way but runs `fill`
 * in different places: PgUserBase::Initialize is handed it, while for bbs.db it is called here
 * once Create has succeeded. FindExposedPassword opens no database and looks only at the conf
 * file's mode and text.
 */
#include "host/userbase_open/user_base_store.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "host/userbase/failure_caught.h"
#include "host/userbase_postgres/connection_text.h"
#include "host/userbase_postgres/pg_connection.h"
#include "host/userbase_postgres/pg_user_base.h"
#include "host/userbase_sqlite/bbs_database.h"

namespace tolvane::host::userbase_open {
namespace {

HostResult<std::unique_ptr<userbase::UserBase>> OpenBackend(const bbsdir::BbsLayout& layout, const bbsdir::DatabaseChoice& choice,
                                                       userbase::UserBase::Access access,
                                                       userbase::UserBase::BusyNotice busyNotice) {
    using Opened = std::unique_ptr<userbase::UserBase>;
    if (choice.postgres) {
        HostResult<std::unique_ptr<userbase_postgres::PgUserBase>> base = userbase_postgres::PgUserBase::Open(*choice.postgres, access, busyNotice);
        if (!base) return base.Error();
        return Opened(std::move(*base));
    }
    HostResult<userbase_sqlite::BbsDatabase> database = userbase_sqlite::BbsDatabase::Open(layout.Database(), access, busyNotice);
    if (!database) return database.Error();
    // Open gives this database back by value, so it is moved to the heap to be owned through the
    // interface as the PostgreSQL one is.
    return Opened(std::make_unique<userbase_sqlite::BbsDatabase>(std::move(*database)));
}

}  // namespace

HostResult<OpenedUserBase> OpenUserBase(const bbsdir::BbsLayout& layout, const bbsdir::DatabaseChoice& choice,
                                        userbase::UserBase::Access access, userbase::UserBase::BusyNotice busyNotice) {
    // Named once open, so that a user base that cannot be opened fails
    // with the opening's line.
    HostResult<std::unique_ptr<userbase::UserBase>> base = OpenBackend(layout, choice, access, busyNotice);
    if (!base) return base.Error();
    HostResult<std::string> name = DescribeUserBase(layout, choice);
    if (!name) return name.Error();
    return OpenedUserBase{std::move(*name), std::move(*base)};
}

HostResult<OpenedUserBase> OpenUserBase(const bbsdir::BbsLayout& layout, userbase::UserBase::Access access,
                                        userbase::UserBase::BusyNotice busyNotice) {
    const HostResult<bbsdir::DatabaseChoice> choice = bbsdir::ReadDatabaseChoice(layout);
    if (!choice) return choice.Error();
    return OpenUserBase(layout, *choice, access, busyNotice);
}

HostResult<bool> CreateUserBase(const bbsdir::BbsLayout& layout, const bbsdir::DatabaseChoice& choice,
                                const std::function<HostStatus(userbase::UserBase&)>& fill,
                                userbase::UserBase::BusyNotice waitNotice) {
    if (choice.postgres) return userbase_postgres::PgUserBase::Initialize(*choice.postgres, fill, waitNotice);
    HostResult<userbase_sqlite::BbsDatabase> database = userbase_sqlite::BbsDatabase::Create(layout.Database());
    if (!database) return database.Error();
    // A fill that throws fails here as it fails inside PostgreSQL's transaction.
    if (const HostStatus filled = userbase::FailureCaught([&] { return fill(*database); }); !filled) return filled.Error();
    // False can come only from the PostgreSQL branch; here a database that could not be created
    // has already returned its error.
    return true;
}

HostResult<std::string> DescribeUserBase(const bbsdir::BbsLayout& layout, const bbsdir::DatabaseChoice& choice) {
    if (choice.postgres) return userbase_postgres::DescribeConnection(*choice.postgres);
    return layout.Database().string();
}

std::optional<ExposedPassword> FindExposedPassword(const bbsdir::BbsLayout& layout) {
    const std::string conf = layout.ConfFile().string();
    struct stat status {};
    // 077 covers the permissions of group and others: mode 0640 leaves 040, so the file is read,
    // while 0600 leaves 0 and returns here. A conf file that is missing or not a regular file
    // returns here too.
    if (::stat(conf.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & 077) == 0) return {};
    std::ifstream file(conf, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The whole file is scanned as one text, so a password counts on whichever line it stands.
    if (userbase_postgres::PasswordsIn(text).empty()) return {};
    char mode[8];
    // 07777 drops the file type bits, so a regular file's 0100644 is shown as 0644; at most four
    // octal digits remain, which fit the buffer with their closing zero.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    std::string problem = "holds a password, yet others than its owner may read it (mode ";
    problem += mode;
    problem += ")";
    return ExposedPassword{problem, "chmod 600 " + conf};
}

}  // namespace tolvane::host::userbase_open
