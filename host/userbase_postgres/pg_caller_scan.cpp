/*
 * Streams the callers one by one out of a server-side COPY and hands failures back as results. The
 * constructor's transaction spans the counting queries, the copy and Finish, so the counts and the
 * rows agree. The first Next starts the COPY, later ones read on from it, and Finish closes the
 * transaction by commit or rollback.
 */
#include "host/userbase_postgres/pg_caller_scan.h"

#include "host/base/host_error.h"
#include "host/userbase/failure_caught.h"
#include "host/userbase/row_values.h"
#include "host/userbase_postgres/pg_tables.h"

namespace tolvane::host::userbase_postgres {

PgCallerScan::PgCallerScan(PgConnection& connection)
    : connection_(connection), reading_(std::in_place, connection, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY") {}

PgCallerScan::~PgCallerScan() = default;

HostResult<std::int64_t> PgCallerScan::QueryInteger(const char* sql) {
    // A value that is null or no integer counts as 0.
    return userbase::FailureCaught([&] { return connection_.Execute(sql).Integer(0, 0).value_or(0); });
}

HostResult<std::int64_t> PgCallerScan::CountCallers() { return QueryInteger("SELECT count(*) FROM users"); }

HostResult<std::int64_t> PgCallerScan::LongestName() {
    // An empty table has a null maximum, which coalesce turns into 0. The length is in characters,
    // not bytes.
    return QueryInteger("SELECT coalesce(max(char_length(name)), 0) FROM users");
}

HostResult<bool> PgCallerScan::Next(userbase::ScannedCaller& caller) {
    return userbase::FailureCaught([&] { return NextOrThrow(caller); });
}

bool PgCallerScan::NextOrThrow(userbase::ScannedCaller& caller) {
    if (ended_) return false;
    if (!copying_) {
        // The casts pin each value's wire format to the one the reader takes.
        static const std::string kCopy =
            "COPY (SELECT " + CastColumnNames(userbase::kUsers) + " FROM users) TO STDOUT (FORMAT binary)";
        connection_.BeginCopyOut(kCopy.c_str());
        copying_ = true;
    }
    // A message that yields no row is passed over; no message at all means the copy is over.
    for (;;) {
        const std::optional<std::string_view> message = connection_.NextCopyMessage();
        if (!message) break;
        if (reader_.Read(*message, row_)) {
            userbase::FillScannedCaller(row_.name, row_.numbers, caller);
            return true;
        }
    }
    ended_ = true;
    if (!reader_.Ended()) throw HostError(connection_.Description() + ": the copy of the users ended early");
    return false;
}

HostStatus PgCallerScan::Finish() {
    return userbase::FailureCaught([&] {
        // A second Finish finds no transaction and does nothing.
        if (!reading_) return;
        // A scan left before its end has nothing to keep: it is rolled back.
        if (!copying_ || ended_) reading_->Commit();
        reading_.reset();
    });
}

}  // namespace tolvane::host::userbase_postgres
