// The scan of every caller in bbs.db.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/module_loader/lent_records.h"
#include "host/userbase_sqlite/bbs_database.h"

struct sqlite3_stmt;

namespace tolvane::host::userbase_sqlite {

class SqliteCallerScan final : public userbase::CallerScan {
public:
    // Begins the read transaction on `database`; everything read through it
    // until Finish, the limits included, sees one state of bbs.db.
    static HostResult<std::unique_ptr<userbase::CallerScan>> Begin(BbsDatabase& database);
    ~SqliteCallerScan() override;
    SqliteCallerScan(const SqliteCallerScan&) = delete;
    SqliteCallerScan& operator=(const SqliteCallerScan&) = delete;

    HostResult<std::int64_t> CountCallers() override;
    // The most characters a caller's name has.
    HostResult<std::int64_t> LongestName() override;

    // The next row in table order into `caller`; false after the last.
    HostResult<bool> Next(userbase::ScannedCaller& caller) override;

    // Ends the read transaction.
    HostStatus Finish() override;

private:
    SqliteCallerScan(BbsDatabase& database, SqliteTransaction reading);
    HostResult<std::int64_t> QueryInteger(const char* sql);
    std::string Line(const std::string& what) const;

    BbsDatabase& database_;
    // Ended after the rows' statement is finalized.
    std::optional<SqliteTransaction> reading_;
    sqlite3_stmt* rows_ = nullptr;
};

}  // namespace tolvane::host::userbase_sqlite
