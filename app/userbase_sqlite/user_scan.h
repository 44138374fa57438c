// The scan of every caller in bbs.db.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "module/lent_records.h"
#include "userbase_sqlite/bbs_db.h"

struct sqlite3_stmt;

namespace tolvane::bbs {

class UserScan final : public CallerScan {
public:
    // Begins the read transaction on `database`; everything read through it
    // until Finish, the limits included, sees one state of bbs.db.
    static HostResult<std::unique_ptr<CallerScan>> Begin(BbsDatabase& database);
    ~UserScan() override;
    UserScan(const UserScan&) = delete;
    UserScan& operator=(const UserScan&) = delete;

    HostResult<std::int64_t> CountCallers() override;
    // The most characters a caller's name has.
    HostResult<std::int64_t> LongestName() override;

    // The next row in table order into `caller`; false after the last.
    HostResult<bool> Next(ScannedCaller& caller) override;

    // Ends the read transaction.
    HostStatus Finish() override;

private:
    UserScan(BbsDatabase& database, SqliteTransaction reading);
    HostResult<std::int64_t> QueryInteger(const char* sql);
    std::string Line(const std::string& what) const;

    BbsDatabase& database_;
    // Ended after the rows' statement is finalized.
    std::optional<SqliteTransaction> reading_;
    sqlite3_stmt* rows_ = nullptr;
};

}  // namespace tolvane::bbs
