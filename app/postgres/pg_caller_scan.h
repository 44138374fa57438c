// The scan of every caller in a PostgreSQL user base: a cursor read in
// batches inside one read-only transaction that sees a single state of the
// database, so memory stays flat however many callers there are.
#pragma once

#include <optional>

#include "bbs/user_base.h"
#include "postgres/pg_connection.h"

namespace tolvane::postgres {

class PgCallerScan final : public bbs::CallerScan {
public:
    // Begins the read transaction on `connection`; throws HostError.
    explicit PgCallerScan(PgConnection& connection);
    ~PgCallerScan() override;
    PgCallerScan(const PgCallerScan&) = delete;
    PgCallerScan& operator=(const PgCallerScan&) = delete;

    std::int64_t CountCallers() override;
    std::int64_t LongestName() override;
    bool Next(bbs::ScannedCaller& caller) override;
    void Finish() override;

    // Rows fetched at a time: large enough that the round trips cost
    // nothing next to the rows, small enough to hold at once.
    static constexpr int kBatchRows = 10000;

private:
    std::int64_t QueryInteger(const char* sql);
    bool FetchBatch();

    PgConnection& connection_;
    std::optional<PgRows> batch_;
    int nextRow_ = 0;
    bool declared_ = false;
    bool exhausted_ = false;
    bool open_ = false;
};

}  // namespace tolvane::postgres
