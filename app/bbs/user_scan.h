// A streaming read of every caller in bbs.db, in one read transaction, for
// commands that look at the whole user base without running anybody. One
// row is held at a time, so memory does not grow with the number of callers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bbs/bbs_db.h"
#include "records/lent_records.h"

struct sqlite3_stmt;

namespace tolvane::bbs {

// One users row. When a value does not fit its field, `refusal` says why,
// in the words a run of that caller would be refused with, and the values
// are not to be used.
struct ScannedCaller {
    std::string name;               // UTF-8, as stored
    records::CallerValues values;   // the name is left empty: a preview reads none
    std::int16_t minutesLeft = 0;
    std::optional<std::string> refusal;
    bool levelFits = false;  // security_level fits its field, even when another value does not
};

class UserScan {
public:
    // Begins the read transaction on `database`; everything read through it
    // until Finish, the limits included, sees one state of bbs.db. Throws
    // HostError.
    explicit UserScan(BbsDatabase& database);
    ~UserScan();
    UserScan(const UserScan&) = delete;
    UserScan& operator=(const UserScan&) = delete;

    std::int64_t CountCallers();
    // The most characters a caller's name has.
    std::int64_t LongestName();

    // The next row in table order into `caller`; false after the last.
    bool Next(ScannedCaller& caller);

    // Ends the read transaction; throws HostError when it cannot.
    void Finish();

private:
    std::int64_t QueryInteger(const char* sql);
    [[noreturn]] void Fail(const std::string& what) const;

    BbsDatabase& database_;
    sqlite3_stmt* rows_ = nullptr;
    bool open_ = false;
};

}  // namespace tolvane::bbs
