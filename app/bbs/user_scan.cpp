/*
 * Reads the users table one row at a time and checks each value against the width of its record
 * field. The constructor begins a transaction and prepares the select, Next steps through it, and
 * Finish closes both; a scan destroyed before Finish is rolled back. The count and the longest
 * name are queried on the same connection, so they agree with the rows. A row that does not fit is
 * handed over with a refusal and does not stop the scan, whereas a database error throws
 * HostError.
 */
#include "bbs/user_scan.h"

#include <sqlite3.h>

#include <limits>

#include "host_error.h"
#include "text/cp437.h"

namespace tolvane::bbs {
namespace {

constexpr std::int64_t kCounterMax = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kLevelMax = std::numeric_limits<std::uint16_t>::max();
constexpr std::int64_t kMinutesMin = std::numeric_limits<std::int16_t>::min();
constexpr std::int64_t kMinutesMax = std::numeric_limits<std::int16_t>::max();

// Both bounds are inclusive, and the name is quoted in refusals.
struct Column {
    const char* name;
    std::int64_t low, high;
};
// The order must match the select list after name: entry i is checked against result column i + 1,
// and Next stores the values by the same index. security_level has to stay first, as Next sets
// levelFits at index 0.
constexpr Column kColumns[] = {
    {"security_level", 0, kLevelMax},     {"num_downloads", 0, kCounterMax},
    {"kb_downloaded", 0, kCounterMax},    {"num_uploads", 0, kCounterMax},
    {"kb_uploaded", 0, kCounterMax},      {"minutes_left", kMinutesMin, kMinutesMax},
};

// Why a run would refuse the name, if it would.
std::optional<std::string> NameRefusal(const std::string& name) {
    // A name never takes more CP437 bytes than UTF-8 ones.
    const std::size_t bytes = name.size() <= records::kMaxNameBytes ? name.size() : text::Cp437Length(name);
    if (bytes > records::kMaxNameBytes)
        return "the name takes " + std::to_string(bytes) + " bytes, more than the " +
               std::to_string(records::kMaxNameBytes) + " of the user record";
    if (name.find('\0') != std::string::npos) return "the name holds a NUL character";
    return std::nullopt;
}

}  // namespace

UserScan::UserScan(BbsDatabase& database) : database_(database) {
    sqlite3* db = database_.Connection();
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) Fail("cannot begin reading");
    open_ = true;
    if (sqlite3_prepare_v2(db,
                           "SELECT name, security_level, num_downloads, kb_downloaded, num_uploads, "
                           "kb_uploaded, minutes_left FROM users",
                           -1, &rows_, nullptr) != SQLITE_OK)
        Fail("cannot read the users");
}

UserScan::~UserScan() {
    sqlite3_finalize(rows_);
    if (open_) sqlite3_exec(database_.Connection(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void UserScan::Fail(const std::string& what) const {
    // sqlite3_errmsg describes the connection's latest failed call, so Fail has to be called
    // before anything else uses the connection.
    sqlite3* db = database_.Connection();
    throw HostError("bbs.db: " + what + ": " + sqlite3_errmsg(db));
}

std::int64_t UserScan::QueryInteger(const char* sql) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(database_.Connection(), sql, -1, &query, nullptr) != SQLITE_OK) {
        sqlite3_finalize(query);
        Fail("cannot read the users");
    }
    const int step = sqlite3_step(query);
    // The value is copied out before the statement is finalized, because the row is gone after
    // that. The queries passed in are aggregates, which give one row even for an empty table, so
    // getting no row is an error.
    const std::int64_t value = step == SQLITE_ROW ? sqlite3_column_int64(query, 0) : 0;
    sqlite3_finalize(query);
    if (step != SQLITE_ROW) Fail("cannot read the users");
    return value;
}

std::int64_t UserScan::CountCallers() { return QueryInteger("SELECT count(*) FROM users"); }

std::int64_t UserScan::LongestName() {
    // max over an empty table is NULL, which coalesce turns into 0.
    return QueryInteger("SELECT coalesce(max(length(name)), 0) FROM users");
}

// True means that a row was read, even a refused one, so the caller has to look at refusal before
// using the values. minutesLeft is written only for a row that passes all checks.
bool UserScan::Next(ScannedCaller& caller) {
    const int step = sqlite3_step(rows_);
    if (step == SQLITE_DONE) return false;
    if (step != SQLITE_ROW) Fail("cannot read the users");

    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(rows_, 0));
    // The byte count is asked for after the text, once SQLite has the value as UTF-8. Using it
    // instead of the terminator keeps a NUL inside the name for NameRefusal to find. A NULL name
    // reads as empty.
    caller.name.assign(name ? name : "", static_cast<std::size_t>(sqlite3_column_bytes(rows_, 0)));
    caller.refusal.reset();
    caller.values = {};
    caller.levelFits = false;
    if (auto refusal = NameRefusal(caller.name)) {
        caller.refusal = "users row \"" + caller.name + "\": " + *refusal;
        return true;
    }
    std::int64_t values[std::size(kColumns)] = {};
    for (std::size_t i = 0; i < std::size(kColumns); ++i) {
        const int column = static_cast<int>(i) + 1;
        const Column& field = kColumns[i];
        // The type is tested first because sqlite3_column_int64 would quietly convert: a NULL or
        // the text "abc" would come back as 0 and pass the range check.
        if (sqlite3_column_type(rows_, column) != SQLITE_INTEGER) {
            caller.refusal = "users row \"" + caller.name + "\": " + field.name + " is not an integer";
            break;
        }
        values[i] = sqlite3_column_int64(rows_, column);
        // A minutes_left of 40000 is refused as outside -32768..32767, and a num_downloads of -1
        // as outside 0..4294967295.
        if (values[i] < field.low || values[i] > field.high) {
            caller.refusal = "users row \"" + caller.name + "\": " + field.name + " is " +
                             std::to_string(values[i]) + ", outside " + std::to_string(field.low) +
                             ".." + std::to_string(field.high);
            break;
        }
        // The level is stored as soon as it passes, so a row with level 50 and a bad kb_uploaded
        // is refused but still has levelFits set and its level filled in.
        if (i == 0) {
            caller.values.securityLevel = static_cast<std::uint16_t>(values[0]);
            caller.levelFits = true;
        }
    }
    if (caller.refusal) return true;

    caller.values.numDownloads = static_cast<std::uint32_t>(values[1]);
    caller.values.kbDownloaded = static_cast<std::uint32_t>(values[2]);
    caller.values.numUploads = static_cast<std::uint32_t>(values[3]);
    caller.values.kbUploaded = static_cast<std::uint32_t>(values[4]);
    caller.minutesLeft = static_cast<std::int16_t>(values[5]);
    return true;
}

void UserScan::Finish() {
    // The select is finalized before the COMMIT, since an unfinished one would keep its read of
    // the database going. Clearing rows_ keeps the destructor from finalizing it again and makes a
    // second Finish do nothing.
    sqlite3_finalize(rows_);
    rows_ = nullptr;
    if (!open_) return;
    open_ = false;
    if (sqlite3_exec(database_.Connection(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail("cannot end reading");
}

}  // namespace tolvane::bbs
