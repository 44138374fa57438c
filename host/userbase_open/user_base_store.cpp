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

namespace tolvane::storage {
namespace {

HostResult<std::unique_ptr<bbs::UserBase>> OpenBackend(const bbs::BbsLayout& layout, const bbs::DatabaseChoice& choice,
                                                       bbs::UserBase::Access access,
                                                       bbs::UserBase::BusyNotice busyNotice) {
    using Opened = std::unique_ptr<bbs::UserBase>;
    if (choice.postgres) {
        HostResult<std::unique_ptr<postgres::PgUserBase>> base = postgres::PgUserBase::Open(*choice.postgres, access, busyNotice);
        if (!base) return base.Error();
        return Opened(std::move(*base));
    }
    HostResult<bbs::BbsDatabase> database = bbs::BbsDatabase::Open(layout.Database(), access, busyNotice);
    if (!database) return database.Error();
    return Opened(std::make_unique<bbs::BbsDatabase>(std::move(*database)));
}

}  // namespace

HostResult<OpenedUserBase> OpenUserBase(const bbs::BbsLayout& layout, const bbs::DatabaseChoice& choice,
                                        bbs::UserBase::Access access, bbs::UserBase::BusyNotice busyNotice) {
    // Named once open, so that a user base that cannot be opened fails
    // with the opening's line.
    HostResult<std::unique_ptr<bbs::UserBase>> base = OpenBackend(layout, choice, access, busyNotice);
    if (!base) return base.Error();
    HostResult<std::string> name = DescribeUserBase(layout, choice);
    if (!name) return name.Error();
    return OpenedUserBase{std::move(*name), std::move(*base)};
}

HostResult<OpenedUserBase> OpenUserBase(const bbs::BbsLayout& layout, bbs::UserBase::Access access,
                                        bbs::UserBase::BusyNotice busyNotice) {
    const HostResult<bbs::DatabaseChoice> choice = bbs::ReadDatabaseChoice(layout);
    if (!choice) return choice.Error();
    return OpenUserBase(layout, *choice, access, busyNotice);
}

HostResult<bool> CreateUserBase(const bbs::BbsLayout& layout, const bbs::DatabaseChoice& choice,
                                const std::function<HostStatus(bbs::UserBase&)>& fill) {
    if (choice.postgres) return postgres::PgUserBase::Initialize(*choice.postgres, fill);
    HostResult<bbs::BbsDatabase> database = bbs::BbsDatabase::Create(layout.Database());
    if (!database) return database.Error();
    // A fill that throws fails here as it fails inside PostgreSQL's transaction.
    if (const HostStatus filled = bbs::FailureCaught([&] { return fill(*database); }); !filled) return filled.Error();
    return true;
}

HostResult<std::string> DescribeUserBase(const bbs::BbsLayout& layout, const bbs::DatabaseChoice& choice) {
    if (choice.postgres) return postgres::DescribeConnection(*choice.postgres);
    return layout.Database().string();
}

std::optional<ExposedPassword> FindExposedPassword(const bbs::BbsLayout& layout) {
    const std::string conf = layout.ConfFile().string();
    struct stat status {};
    if (::stat(conf.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & 077) == 0) return {};
    std::ifstream file(conf, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (postgres::PasswordsIn(text).empty()) return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    std::string problem = "holds a password, yet others than its owner may read it (mode ";
    problem += mode;
    problem += ")";
    return ExposedPassword{problem, "chmod 600 " + conf};
}

}  // namespace tolvane::storage
