// The scan of every caller in bbs.db.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
    // From the first call on, a thread of the scan's own reads the rows
    // ahead, a batch at a time, while the caller works out the last ones: a
    // whole audit's reading and its previews take about the same time. Until
    // Finish the database is the scan's thread's alone.
    HostResult<bool> Next(userbase::ScannedCaller& caller) override;

    // Ends the read transaction.
    HostStatus Finish() override;

private:
    // Rows read ahead, their names held in `names`.
    struct Batch {
        std::vector<userbase::ScannedCaller> rows;
        std::string names;
        std::optional<Failure> failure;  // after the rows
        bool last = false;               // no row follows
    };

    SqliteCallerScan(BbsDatabase& database, SqliteTransaction reading);
    HostResult<std::int64_t> QueryInteger(const char* sql);
    std::string Line(const std::string& what) const;
    HostResult<bool> Step(userbase::ScannedCaller& caller);
    void ReadAhead();
    void FillBatch(Batch& batch);
    void StopReading();

    BbsDatabase& database_;
    // Ended after the rows' statement is finalized.
    std::optional<SqliteTransaction> reading_;
    sqlite3_stmt* rows_ = nullptr;

    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Batch> ready_;  // guarded by lock_, in order
    std::vector<Batch> spare_;  // guarded by lock_, emptied batches for the reader to fill again
    bool stop_ = false;         // guarded by lock_
    Batch current_;             // the caller's
    std::size_t nextRow_ = 0;
    bool done_ = false;
};

}  // namespace tolvane::host::userbase_sqlite
