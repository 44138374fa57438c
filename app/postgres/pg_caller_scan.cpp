/*
 * Reads the callers table through a server-side cursor within one transaction. The constructor
 * begins it, Next hands out rows and calls FetchBatch when a batch is used up, and Finish commits;
 * an object destroyed before Finish rolls back instead.
 */
#include "postgres/pg_caller_scan.h"

#include <string>

#include "bbs/row_values.h"

namespace tolvane::postgres {

PgCallerScan::PgCallerScan(PgConnection& connection) : connection_(connection) {
    connection_.ExecuteScript("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    open_ = true;
}

PgCallerScan::~PgCallerScan() {
    if (open_) connection_.RollBackQuietly();
}

// A null result counts as 0.
std::int64_t PgCallerScan::QueryInteger(const char* sql) { return connection_.Execute(sql).Integer(0, 0).value_or(0); }

std::int64_t PgCallerScan::CountCallers() { return QueryInteger("SELECT count(*) FROM users"); }

std::int64_t PgCallerScan::LongestName() {
    return QueryInteger("SELECT coalesce(max(char_length(name)), 0) FROM users");
}

bool PgCallerScan::FetchBatch() {
    if (!declared_) {
        connection_.ExecuteScript(
            "DECLARE tolvane_scan NO SCROLL CURSOR FOR SELECT name, security_level, num_downloads, "
            "kb_downloaded, num_uploads, kb_uploaded, minutes_left FROM users");
        declared_ = true;
    }
    // The old rows are released before the fetch, so two batches are not held at once.
    batch_.reset();
    batch_.emplace(connection_.Execute("FETCH FORWARD " + std::to_string(kBatchRows) + " FROM tolvane_scan"));
    nextRow_ = 0;
    // A short batch marks the end: 25000 callers come as 10000, 10000 and 5000. With exactly
    // 20000, a third fetch returns no rows and ends the scan.
    exhausted_ = batch_->Count() < kBatchRows;
    return batch_->Count() > 0;
}

bool PgCallerScan::Next(bbs::ScannedCaller& caller) {
    if (!batch_ || nextRow_ == batch_->Count()) {
        if (exhausted_ || !FetchBatch()) return false;
    }
    const PgRows& rows = *batch_;
    const int row = nextRow_++;
    bbs::FillScannedCaller(rows.Text(row, 0),
                           {rows.Integer(row, 1), rows.Integer(row, 2), rows.Integer(row, 3), rows.Integer(row, 4),
                            rows.Integer(row, 5), rows.Integer(row, 6)},
                           caller);
    return true;
}

void PgCallerScan::Finish() {
    batch_.reset();
    if (!open_) return;
    // Cleared before the COMMIT, so the destructor does not roll back after a commit that threw.
    open_ = false;
    connection_.ExecuteScript("COMMIT");
}

}  // namespace tolvane::postgres
