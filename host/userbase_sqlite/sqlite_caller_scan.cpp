/*
 * Reads every row of the users table inside one read transaction and hands the rows out singly.
 * The first Next starts a thread that steps the statement and fills batches; these reach Next
 * through ready_ and return through spare_ once used up, both under lock_. CountCallers and
 * LongestName query the same connection from the calling thread, so they belong before the first
 * Next. Finish joins the thread before it ends the transaction.
 */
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
    // Step reads these columns by position: the name first, then six numbers.
    static const std::string kRows = "SELECT " + userbase::ColumnNames(userbase::kUsers) + " FROM users";
    if (sqlite3_prepare_v2(database.Connection(), kRows.c_str(), -1, &scan->rows_, nullptr) != SQLITE_OK)
        return Failure{0, scan->Line("cannot read the users")};
    return std::unique_ptr<userbase::CallerScan>(std::move(scan));
}

SqliteCallerScan::SqliteCallerScan(BbsDatabase& database, SqliteTransaction reading)
    : database_(database), reading_(std::move(reading)) {}

// The thread must be joined before the statement it steps is finalized. After Finish rows_ is
// null, which sqlite3_finalize ignores.
SqliteCallerScan::~SqliteCallerScan() {
    StopReading();
    sqlite3_finalize(rows_);
}

std::string SqliteCallerScan::Line(const std::string& what) const {
    return "bbs.db: " + what + ": " + SqliteMessage(database_.Connection());
}

HostResult<std::int64_t> SqliteCallerScan::QueryInteger(const char* sql) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(database_.Connection(), sql, -1, &query, nullptr) != SQLITE_OK) {
        sqlite3_finalize(query);
        return Failure{0, Line("cannot read the users")};
    }
    // The value is taken before the finalize, which discards the row, and the finalize comes
    // before the check so that both outcomes release the statement.
    const int step = sqlite3_step(query);
    const std::int64_t value = step == SQLITE_ROW ? sqlite3_column_int64(query, 0) : 0;
    sqlite3_finalize(query);
    if (step != SQLITE_ROW) return Failure{0, Line("cannot read the users")};
    return value;
}

HostResult<std::int64_t> SqliteCallerScan::CountCallers() { return QueryInteger("SELECT count(*) FROM users"); }

HostResult<std::int64_t> SqliteCallerScan::LongestName() {
    // Over an empty table max gives NULL, which coalesce turns into 0.
    return QueryInteger("SELECT coalesce(max(length(name)), 0) FROM users");
}

HostResult<bool> SqliteCallerScan::Step(userbase::ScannedCaller& caller) {
    const int step = sqlite3_step(rows_);
    if (step == SQLITE_DONE) return false;
    if (step != SQLITE_ROW) return Failure{0, Line("cannot read the users")};

    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(rows_, 0));
    std::array<userbase::ColumnInteger, 6> numbers;
    // Column 1 goes to numbers[0], column 6 to numbers[5]. A column of another type is not
    // assigned, so SQLite's own conversion to a number never applies.
    for (int column = 1; column <= 6; ++column)
        if (sqlite3_column_type(rows_, column) == SQLITE_INTEGER)
            numbers[column - 1] = sqlite3_column_int64(rows_, column);
    userbase::FillScannedCaller(std::string_view(name ? name : "", static_cast<std::size_t>(sqlite3_column_bytes(rows_, 0))),
                      numbers, caller);
    return true;
}

namespace {
// Enough rows that handing a batch over costs nothing beside reading it, few
// enough that the scan's memory stays small.
constexpr std::size_t kBatchRows = 2048;
constexpr std::size_t kBatchesAhead = 2;
}  // namespace

void SqliteCallerScan::FillBatch(Batch& batch) {
    batch.rows.resize(kBatchRows);
    batch.names.clear();
    std::vector<std::size_t> ends;
    ends.reserve(kBatchRows);
    std::size_t count = 0;
    // An exception leaving the thread would end the process, so it travels in the batch as a
    // failure instead.
    try {
        for (; count < kBatchRows; ++count) {
            userbase::ScannedCaller& row = batch.rows[count];
            const HostResult<bool> read = Step(row);
            if (!read) {
                batch.failure = read.Error();
                break;
            }
            if (!*read) {
                batch.last = true;
                break;
            }
            batch.names += row.name;
            ends.push_back(batch.names.size());
        }
    } catch (const std::exception& error) {
        batch.failure = Failure{0, Line(std::string("cannot read the users: ") + error.what())};
    }
    // Drops the unfilled rows; count equals ends.size() on every way out of the loop. With 5000
    // users the batches hold 2048, 2048 and 904 rows; with 4096, two full ones are followed by an
    // empty last one.
    batch.rows.resize(count);
    // Only once the names have stopped moving.
    std::size_t start = 0;
    // Names of 3 and 5 bytes give ends 3 and 8, so the second row takes 5 bytes from offset 3.
    for (std::size_t row = 0; row < count; ++row) {
        batch.rows[row].name = std::string_view(batch.names).substr(start, ends[row] - start);
        start = ends[row];
    }
    if (batch.failure) batch.last = true;
}

void SqliteCallerScan::ReadAhead() {
    for (;;) {
        Batch batch;
        {
            std::unique_lock<std::mutex> held(lock_);
            changed_.wait(held, [&] { return stop_ || ready_.size() < kBatchesAhead; });
            if (stop_) return;
            if (!spare_.empty()) {
                batch = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        batch.failure.reset();
        batch.last = false;
        // Filled without the lock, so Next can take a ready batch meanwhile.
        FillBatch(batch);
        // Kept aside because the batch is moved away before the test.
        const bool last = batch.last;
        {
            const std::lock_guard<std::mutex> held(lock_);
            ready_.push_back(std::move(batch));
        }
        changed_.notify_all();
        if (last) return;
    }
}

// Does nothing before the first Next or after an earlier stop. A batch being filled is completed
// before the thread sees stop_, which stays set, so reading cannot resume.
void SqliteCallerScan::StopReading() {
    if (!reader_.joinable()) return;
    {
        const std::lock_guard<std::mutex> held(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    reader_.join();
}

HostResult<bool> SqliteCallerScan::Next(userbase::ScannedCaller& caller) {
    if (done_) return false;
    if (!reader_.joinable()) reader_ = std::thread([this] { ReadAhead(); });
    // A loop, since the batch taken may be empty. Rows read before a failure are handed out first;
    // the failure is then returned once, and later calls give false.
    while (nextRow_ == current_.rows.size()) {
        if (current_.last) {
            done_ = true;
            if (current_.failure) return *current_.failure;
            return false;
        }
        std::unique_lock<std::mutex> held(lock_);
        if (!current_.rows.empty()) spare_.push_back(std::move(current_));
        changed_.notify_all();
        changed_.wait(held, [&] { return !ready_.empty(); });
        current_ = std::move(ready_.front());
        ready_.erase(ready_.begin());
        changed_.notify_all();
        nextRow_ = 0;
    }
    caller = std::move(current_.rows[nextRow_++]);
    return true;
}

// A repeated call after success does nothing; a failed commit keeps reading_, so the next call
// tries again.
HostStatus SqliteCallerScan::Finish() {
    StopReading();
    sqlite3_finalize(rows_);
    rows_ = nullptr;
    if (!reading_) return Done{};
    if (const HostStatus ended = reading_->Commit("bbs.db: cannot end reading: "); !ended) return ended;
    reading_.reset();
    return Done{};
}

}  // namespace tolvane::host::userbase_sqlite
