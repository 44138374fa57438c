// The scan of every caller in a PostgreSQL user base: one binary COPY of the
// users inside a read-only transaction that sees a single state of the
// database. The server streams the rows while the audit works on them, and
// only the row at hand is held, so memory stays flat however many callers
// there are.
#pragma once

#include <optional>

#include "host/userbase/user_base.h"
#include "host/userbase_postgres/pg_connection.h"
#include "host/userbase_postgres/pg_copy_rows.h"

namespace tolvane::host::userbase_postgres {

class PgCallerScan final : public userbase::CallerScan {
public:
    // Begins the read transaction on `connection`; throws HostError, which
    // PgUserBase::ScanCallers returns as its failure.
    explicit PgCallerScan(PgConnection& connection);
    ~PgCallerScan() override;
    PgCallerScan(const PgCallerScan&) = delete;
    PgCallerScan& operator=(const PgCallerScan&) = delete;

    // Both before the first Next: the connection carries the COPY from then on.
    HostResult<std::int64_t> CountCallers() override;
    HostResult<std::int64_t> LongestName() override;
    HostResult<bool> Next(userbase::ScannedCaller& caller) override;
    HostStatus Finish() override;

private:
    HostResult<std::int64_t> QueryInteger(const char* sql);
    bool NextOrThrow(userbase::ScannedCaller& caller);

    PgConnection& connection_;
    BinaryCopyReader reader_;
    CopiedCaller row_;
    bool copying_ = false;
    bool ended_ = false;
    std::optional<PgTransaction> reading_;
};

}  // namespace tolvane::host::userbase_postgres
