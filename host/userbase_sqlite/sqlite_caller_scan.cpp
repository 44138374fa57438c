#include "host/userbase_sqlite/sqlite_caller_scan.h"

#include <sqlite3.h>

#include <array>

#include "host/base/host_error.h"
#include "host/userbase/row_values.h"
#include "host/userbase/user_base_tables.h"

namespace tolvane::host::userbase_sqlite {

HostResult<std::unique_ptr<userbase::CallerScan>> SqliteCallerScan::Begin(BbsDatabase& database) {
    HostResult<SqliteTransaction> reading = SqliteTransaction::Begin(
        database.Connection(), SqliteTransaction::Lock::kDeferred, "bbs.db: cannot begin reading: ");
    if (!reading) return reading.Error();
    std::unique_ptr<SqliteCallerScan> scan(new SqliteCallerScan(database, std::move(*reading)));
    static const std::string kRows = "SELECT " + userbase::ColumnNames(userbase::kUsers) + " FROM users";
    if (sqlite3_prepare_v2(database.Connection(), kRows.c_str(), -1, &scan->rows_, nullptr) != SQLITE_OK)
        return Failure{0, scan->Line("cannot read the users")};
    return std::unique_ptr<userbase::CallerScan>(std::move(scan));
}

SqliteCallerScan::SqliteCallerScan(BbsDatabase& database, SqliteTransaction reading)
    : database_(database), reading_(std::move(reading)) {}

SqliteCallerScan::~SqliteCallerScan() { sqlite3_finalize(rows_); }

std::string SqliteCallerScan::Line(const std::string& what) const {
    return "bbs.db: " + what + ": " + SqliteMessage(database_.Connection());
}

HostResult<std::int64_t> SqliteCallerScan::QueryInteger(const char* sql) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(database_.Connection(), sql, -1, &query, nullptr) != SQLITE_OK) {
        sqlite3_finalize(query);
        return Failure{0, Line("cannot read the users")};
    }
    const int step = sqlite3_step(query);
    const std::int64_t value = step == SQLITE_ROW ? sqlite3_column_int64(query, 0) : 0;
    sqlite3_finalize(query);
    if (step != SQLITE_ROW) return Failure{0, Line("cannot read the users")};
    return value;
}

HostResult<std::int64_t> SqliteCallerScan::CountCallers() { return QueryInteger("SELECT count(*) FROM users"); }

HostResult<std::int64_t> SqliteCallerScan::LongestName() {
    return QueryInteger("SELECT coalesce(max(length(name)), 0) FROM users");
}

HostResult<bool> SqliteCallerScan::Next(userbase::ScannedCaller& caller) {
    const int step = sqlite3_step(rows_);
    if (step == SQLITE_DONE) return false;
    if (step != SQLITE_ROW) return Failure{0, Line("cannot read the users")};

    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(rows_, 0));
    std::array<userbase::ColumnInteger, 6> numbers;
    for (int column = 1; column <= 6; ++column)
        if (sqlite3_column_type(rows_, column) == SQLITE_INTEGER)
            numbers[column - 1] = sqlite3_column_int64(rows_, column);
    userbase::FillScannedCaller(std::string_view(name ? name : "", static_cast<std::size_t>(sqlite3_column_bytes(rows_, 0))),
                      numbers, caller);
    return true;
}

HostStatus SqliteCallerScan::Finish() {
    sqlite3_finalize(rows_);
    rows_ = nullptr;
    if (!reading_) return Done{};
    if (const HostStatus ended = reading_->Commit("bbs.db: cannot end reading: "); !ended) return ended;
    reading_.reset();
    return Done{};
}

}  // namespace tolvane::host::userbase_sqlite
