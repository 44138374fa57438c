/*
 * Reads a caller's level and transfer totals from ENiGMA's SQLite user base, and changes the level
 * by adding and removing marker groups. Opening only proves that the tables and columns are there;
 * each later read or change makes a connection of its own, so no lock is held between calls. A
 * change reads the groups again under the write lock and goes on only if the level is still the
 * one the door began with. Inside, SQLite errors travel as a thrown SqliteFault, which the public
 * methods turn into a Failure.
 */
#include "host/hostbase/enigma_user_base.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "host/base/ascii_text.h"

namespace tolvane::host::hostbase {
namespace {

namespace fs = std::filesystem;

// TransferTotalsOf repeats these four names in its SQL. A name changed in one place only would not
// be found by TotalOf, which would then count it as 0.
constexpr const char* kUploadCount = "ul_total_count";
constexpr const char* kDownloadCount = "dl_total_count";
constexpr const char* kUploadBytes = "ul_total_bytes";
constexpr const char* kDownloadBytes = "dl_total_bytes";

// `text` as the path of an SQLite file URI: every byte but the unreserved
// ones and '/' percent-encoded, so that a '?', '#' or '%' in a folder's name
// is no part of the query.
std::string UriPath(std::string_view text) {
    constexpr std::string_view kPlain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/";
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        if (kPlain.find(c) != std::string_view::npos) {
            encoded += c;
            continue;
        }
        // Taken as unsigned, since a plain char may be negative and would then index kHex below
        // its start. The byte E9 becomes "%E9", and "bbs#1" becomes "bbs%231".
        const auto byte = static_cast<unsigned char>(c);
        encoded += '%';
        encoded += kHex[byte >> 4];
        encoded += kHex[byte & 0x0F];
    }
    return encoded;
}

// Whole seconds are said as seconds: 5000 ms gives "5 s", 1500 ms gives "1500 ms".
std::string WaitText(std::chrono::milliseconds wait) {
    if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
    return std::to_string(wait.count()) + " ms";
}

// An SQLite error on the user base: the line says the rest, the code tells
// a lock that outlasted the wait.
struct SqliteFault {
    int code = SQLITE_OK;
    std::string line;
};

// Owns one SQLite handle for the length of one call. Closing it with a transaction still open
// rolls that transaction back, and the early returns and faults of ReadCaller and ApplyChange rely
// on this. Statements are declared after their connection so that they are finalized before it
// closes.
class Connection {
public:
    enum class Use : std::uint8_t {
        kReading,  // read-only, and as an immutable file where nobody has the base open
        kWriting,
    };

    // Throws SqliteFault.
    Connection(const fs::path& database, Use use, std::chrono::milliseconds wait) {
        std::string uri = "file:" + UriPath(database.string());
        int flags = SQLITE_OPEN_URI;
        if (use == Use::kReading) {
            std::error_code error;
            // With immutable=1 SQLite takes no locks and looks for no changes, so it is asked for
            // only when no -wal file lies beside the base. Where there is one, the newest commits
            // may be in it and not yet in the main file, and the plain read-only mode reads them.
            const bool walKept = fs::exists(database.string() + "-wal", error);
            uri += walKept ? "?mode=ro" : "?mode=ro&immutable=1";
            flags |= SQLITE_OPEN_READONLY;
        } else {
            // Mode rw does not create: a base that has gone since Open is an error here, not a new
            // empty file.
            uri += "?mode=rw";
            flags |= SQLITE_OPEN_READWRITE;
        }
        const int opened = sqlite3_open_v2(uri.c_str(), &db_, flags, nullptr);
        if (opened != SQLITE_OK) {
            // SQLite mostly hands out a handle even when opening fails, and a destructor does not
            // run for a constructor that throws, so the handle is closed here. The message is
            // copied first because it belongs to the handle.
            const std::string message = db_ == nullptr ? sqlite3_errstr(opened) : sqlite3_errmsg(db_);
            sqlite3_close(db_);
            throw SqliteFault{opened, "cannot open ENiGMA's user base " + database.string() + ": " + message};
        }
        // From here on a statement that meets a lock is retried for up to `wait` before
        // SQLITE_BUSY comes back.
        sqlite3_busy_timeout(db_, static_cast<int>(wait.count()));
    }
    ~Connection() { sqlite3_close(db_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* Handle() const { return db_; }

    // Throws SqliteFault with `what` and SQLite's message.
    void Execute(const char* sql, const std::string& what) {
        const int result = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        if (result != SQLITE_OK) throw SqliteFault{result, what + ": " + sqlite3_errmsg(db_)};
    }

private:
    sqlite3* db_ = nullptr;
};

// One prepared statement, finalized with the object. Parameters count from 1 and columns from 0,
// as in SQLite. Every error throws with `what` in front, so callers check no result codes.
class Statement {
public:
    // Throws SqliteFault with `what` and SQLite's message.
    Statement(Connection& connection, const char* sql, std::string what)
        : db_(connection.Handle()), what_(std::move(what)) {
        // A failed prepare leaves statement_ null, so nothing leaks although the destructor will
        // not run after the throw.
        if (sqlite3_prepare_v2(db_, sql, -1, &statement_, nullptr) != SQLITE_OK) Fail(sqlite3_errcode(db_));
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Bind(int index, std::int64_t value) { Check(sqlite3_bind_int64(statement_, index, value)); }
    void Bind(int index, std::string_view text) {
        // SQLITE_TRANSIENT has SQLite copy the text, so the view may end before Step; the length
        // is passed because a view need not end in a zero byte.
        Check(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    }

    // True while there is a row to read.
    bool Step() {
        // An INSERT or DELETE runs to its end in one step and gives false, which ApplyChange
        // passes over because a failure would have thrown.
        const int result = sqlite3_step(statement_);
        if (result == SQLITE_ROW) return true;
        if (result == SQLITE_DONE) return false;
        Fail(result);
    }

    std::optional<std::string> Text(int column) const {
        const unsigned char* data = sqlite3_column_text(statement_, column);
        // SQL NULL comes back as nullopt, apart from an empty string. The length is asked for
        // after the text, since reading a column as text may convert it, and the bytes are copied
        // because they last only until the next Step.
        if (data == nullptr) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(data), sqlite3_column_bytes(statement_, column));
    }

private:
    void Check(int result) {
        if (result != SQLITE_OK) Fail(result);
    }
    [[noreturn]] void Fail(int code) const { throw SqliteFault{code, what_ + ": " + sqlite3_errmsg(db_)}; }

    sqlite3* db_;
    std::string what_;
    sqlite3_stmt* statement_ = nullptr;
};

// The line of a fault that met ENiGMA's lock, or its own line.
Failure FailureOf(const SqliteFault& fault, const fs::path& database, std::chrono::milliseconds wait,
                  const std::string& unchanged) {
    // The connection does not turn on extended result codes, so each kind of busy arrives as the
    // plain SQLITE_BUSY compared here. `unchanged` is empty for reads, which have nothing to
    // reassure the sysop about.
    if (fault.code == SQLITE_BUSY || fault.code == SQLITE_LOCKED)
        return Failure::Busy("ENiGMA's user base " + database.string() + " stayed locked for " + WaitText(wait) +
                             (unchanged.empty() ? "" : ": " + unchanged));
    return {0, fault.line + (unchanged.empty() ? "" : "; " + unchanged)};
}

std::optional<std::string> UserNameOf(Connection& db, std::int64_t id) {
    Statement select(db, "SELECT user_name FROM user WHERE id = ?1", "cannot read ENiGMA's user " + std::to_string(id));
    select.Bind(1, id);
    if (!select.Step()) return std::nullopt;
    // A NULL name becomes "", so that nullopt means one thing only: no user with this id.
    return select.Text(0).value_or("");
}

std::vector<std::string> GroupsOf(Connection& db, std::int64_t id) {
    // Sorted, so that a caller in two marker groups gets the same failure line each time.
    Statement select(db, "SELECT group_name FROM user_group_member WHERE user_id = ?1 ORDER BY group_name",
                     "cannot read the groups of ENiGMA's user " + std::to_string(id));
    select.Bind(1, id);
    std::vector<std::string> groups;
    while (select.Step()) groups.push_back(select.Text(0).value_or(""));
    return groups;
}

// The four transfer totals the caller has, as ENiGMA stores them (text).
std::map<std::string, std::optional<std::string>> TransferTotalsOf(Connection& db, std::int64_t id) {
    Statement select(db,
                     "SELECT prop_name, prop_value FROM user_property WHERE user_id = ?1 AND prop_name IN "
                     "('ul_total_count', 'dl_total_count', 'ul_total_bytes', 'dl_total_bytes')",
                     "cannot read the transfer totals of ENiGMA's user " + std::to_string(id));
    select.Bind(1, id);
    std::map<std::string, std::optional<std::string>> totals;
    while (select.Step()) totals[select.Text(0).value_or("")] = select.Text(1);
    return totals;
}

// The total `name` of `totals`: 0 where the caller has none, as ENiGMA takes it.
HostResult<std::int64_t> TotalOf(const std::map<std::string, std::optional<std::string>>& totals,
                                 const char* name, std::int64_t id) {
    const auto found = totals.find(name);
    // No row, a NULL value and an empty text all count as 0.
    if (found == totals.end() || !found->second || found->second->empty()) return std::int64_t{0};
    const std::string& text = *found->second;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12abc", "1.5", "-5" and a value past 64 bits all fail
    // here instead of passing as a wrong total.
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        return Failure{0, fmt::format("ENiGMA's user {} has {} \"{}\", not a count of 0 or more", id, name, text)};
    return value;
}

// The user name as ENiGMA writes it into a drop file: without the characters
// a file name cannot hold, and "userN" where nothing is left.
std::string DropFileSpelling(std::string_view name, std::int64_t id) {
    constexpr std::string_view kIllegal = "/?<>\\:*|\"";
    std::string kept;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F in UTF-8.
        if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(name[i + 1]) >= 0x80) {
            // Together with the loop's own step this passes both bytes of the control; dropping
            // only the first would leave a stray byte in the name.
            ++i;
            continue;
        }
        if (byte < 0x20 || kIllegal.find(name[i]) != std::string_view::npos) continue;
        kept += name[i];
    }
    // Device names count with or without an extension, so only the part before the first dot is
    // compared: "CON", "con.txt" and "Com1" are reserved, "console" and "com12" are not.
    const std::string lower = base::LowerAsciiText(kept);
    const std::string_view stem = std::string_view(lower).substr(0, lower.find('.'));
    const bool reserved = stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" ||
                          (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
                           stem[3] >= '0' && stem[3] <= '9');
    if (kept.find_first_not_of('.') == std::string::npos || reserved) kept.clear();
    // Trailing dots and blanks go: "Bob. " becomes "Bob". If nothing else is in the name, npos + 1
    // is 0 and all of it is erased, so user 7 becomes "user7".
    kept.erase(kept.find_last_not_of(". ") + 1);
    return kept.empty() ? "user" + std::to_string(id) : kept;
}

// The drop file may hold the name as stored or in its file name spelling: user 7, stored as "A/B",
// agrees with both "a/b" and "AB".
bool NameAgrees(std::string_view userName, std::string_view dropFileName, std::int64_t id) {
    return base::EqualWithoutAsciiCase(userName, dropFileName) ||
           base::EqualWithoutAsciiCase(DropFileSpelling(userName, id), dropFileName);
}

// The marker groups among `groups`.
std::vector<std::string> MarkersAmong(const EnigmaLevelMap& map, const std::vector<std::string>& groups) {
    std::vector<std::string> markers;
    for (const std::string& group : groups)
        if (map.LevelMarkedBy(group)) markers.push_back(group);
    return markers;
}

// The caller's level: the one its marker keeps, else ENiGMA's own.
HostResult<std::int64_t> LevelOf(const EnigmaLevelMap& map, std::int64_t id, const std::string& userName,
                                 const std::vector<std::string>& groups) {
    const std::vector<std::string> markers = MarkersAmong(map, groups);
    // Two markers would mean two levels at once with nothing to choose by, so neither reading nor
    // changing goes on until the sysop takes one away.
    if (markers.size() > 1)
        return Failure{0, fmt::format("ENiGMA's user {} is in the marker groups {} and {} at once; take it out of one "
                                      "(node oputil.js user group {} ~{})",
                                      id, markers[0], markers[1], userName, markers[1])};
    // A marker outranks the caller's own groups in both directions: with the default map a member
    // of `sysops` who is also in tolvane-29 is at 29. The optional holds a value because
    // MarkersAmong kept only groups that mark a level.
    if (markers.size() == 1) return std::int64_t{*map.LevelMarkedBy(markers[0])};
    return EnigmaOwnLevel(id, groups);
}

std::string NoUserLine(const fs::path& database, std::int64_t id) {
    return "ENiGMA's user base " + database.string() + " has no user " + std::to_string(id);
}

// What a change did to the caller's groups, in one line.
std::string GroupChangeLine(std::int64_t id, const std::string& userName, const std::vector<std::string>& removed,
                            const std::optional<std::string>& added, std::uint16_t newLevel, std::int64_t ownLevel) {
    const std::string caller = fmt::format("ENiGMA user {} ({}): ", id, userName);
    if (removed.empty() && !added) return fmt::format("{}its groups keep level {} already", caller, newLevel);
    std::vector<std::string> said;
    for (const std::string& group : removed) said.push_back("group " + group + " removed");
    // Removal with nothing added can only mean a return to the own level: a wanted marker already
    // held beside another would be two markers, which LevelOf has refused before.
    if (!added) return fmt::format("{}{}, back at ENiGMA's own level {}", caller, fmt::join(said, ", "), ownLevel);
    said.push_back("group " + *added + " added");
    return fmt::format("{}{} for level {} (ENiGMA's own level is {})", caller, fmt::join(said, ", "), newLevel,
                       ownLevel);
}

std::string MinutesLine(std::int32_t minutesAdded) {
    // Widened to 64 bits before the sign is turned, because the lowest 32-bit value has no
    // positive counterpart in 32 bits.
    const std::int64_t minutes = minutesAdded < 0 ? -std::int64_t{minutesAdded} : minutesAdded;
    return fmt::format("ENiGMA keeps no minutes per caller: the {} minutes the change {} are not applied", minutes,
                       minutesAdded < 0 ? "takes" : "adds");
}

}  // namespace

HostResult<std::unique_ptr<EnigmaUserBase>> EnigmaUserBase::Open(const fs::path& installation,
                                                                 const EnigmaLevelMap& map,
                                                                 std::chrono::milliseconds lockWait) {
    const fs::path database = installation / "db" / "user.sqlite3";
    std::error_code error;
    if (!fs::is_regular_file(database, error)) {
        // Only a path with nothing at it is kNotFound; something else under that name, such as a
        // folder, is kOther.
        const bool absent = !fs::exists(database, error);
        return Failure{0,
                       "no ENiGMA user base at " + database.string() + " (is " + installation.string() +
                           " the folder ENiGMA's oputil.js runs from?)",
                       absent ? FailureKind::kNotFound : FailureKind::kOther};
    }
    try {
        Connection db(database, Connection::Use::kReading, lockWait);
        const std::string notEnigma = database.string() + " is no ENiGMA user base";
        // Preparing is the whole test: SQLite resolves every table and column named, so a missing
        // one throws here, as does a file that is no database. The statements are never stepped,
        // and LIMIT 0 asks for no rows.
        Statement users(db, "SELECT id, user_name FROM user LIMIT 0", notEnigma);
        Statement groups(db, "SELECT group_name, user_id FROM user_group_member LIMIT 0", notEnigma);
        Statement properties(db, "SELECT user_id, prop_name, prop_value FROM user_property LIMIT 0", notEnigma);
    } catch (const SqliteFault& fault) {
        return FailureOf(fault, database, lockWait, "");
    }
    return std::unique_ptr<EnigmaUserBase>(new EnigmaUserBase(database, map, lockWait));
}

HostResult<HostCallerFigures> EnigmaUserBase::ReadCaller(std::int64_t key, std::string_view dropFileName) {
    try {
        Connection db(database_, Connection::Use::kReading, lockWait_);
        // One snapshot for the name, the groups and the totals.
        db.Execute("BEGIN", "cannot read ENiGMA's user base " + database_.string());
        // The id finds the user and the name must then agree, so a number that belongs to somebody
        // else here ends in a failure and not in that user's figures.
        const std::optional<std::string> userName = UserNameOf(db, key);
        if (!userName) return Failure{0, NoUserLine(database_, key)};
        if (!NameAgrees(*userName, dropFileName, key))
            return Failure{0, fmt::format("ENiGMA's user {} is named \"{}\", not \"{}\" as in the drop file", key,
                                          *userName, dropFileName)};
        const HostResult<std::int64_t> level = LevelOf(map_, key, *userName, GroupsOf(db, key));
        if (!level) return level.Error();
        const auto totals = TransferTotalsOf(db, key);
        db.Execute("COMMIT", "cannot read ENiGMA's user base " + database_.string());

        HostCallerFigures figures;
        figures.level = *level;
        // The two kb figures take bytes in the loop and are divided down after it. One unreadable
        // total fails the whole read, so figures are not returned half filled.
        const std::pair<std::int64_t*, const char*> counts[] = {{&figures.numUploads, kUploadCount},
                                                                {&figures.numDownloads, kDownloadCount},
                                                                {&figures.kbUploaded, kUploadBytes},
                                                                {&figures.kbDownloaded, kDownloadBytes}};
        for (const auto& [figure, name] : counts) {
            const HostResult<std::int64_t> total = TotalOf(totals, name, key);
            if (!total) return total.Error();
            *figure = *total;
        }
        // Whole kilobytes, rounded down: 1023 bytes count as 0 and 2047 as 1.
        figures.kbUploaded /= 1024;
        figures.kbDownloaded /= 1024;
        figures.source = "ENiGMA db/user.sqlite3, user " + std::to_string(key);
        return figures;
    } catch (const SqliteFault& fault) {
        return FailureOf(fault, database_, lockWait_, "");
    }
}

HostResult<std::vector<std::string>> EnigmaUserBase::ApplyChange(std::int64_t key, const LevelChange& change) {
    const std::string unchanged = "user " + std::to_string(key) + "'s groups are not changed";
    try {
        Connection db(database_, Connection::Use::kWriting, lockWait_);
        // IMMEDIATE takes the write lock before anything is read, so no other writer can change
        // the groups between the check of the level and the COMMIT. A plain BEGIN would ask for
        // that lock only at the first DELETE or INSERT.
        db.Execute("BEGIN IMMEDIATE", "cannot change ENiGMA's user base " + database_.string());
        const std::optional<std::string> userName = UserNameOf(db, key);
        if (!userName) return Failure{0, NoUserLine(database_, key)};
        const std::vector<std::string> groups = GroupsOf(db, key);
        const HostResult<std::int64_t> level = LevelOf(map_, key, *userName, groups);
        if (!level) return Failure{0, level.Error().reason + "; " + unchanged};
        // The change was worked out from the level at the door's start. If that was 30 and the
        // sysop has since made the caller 100, applying it would undo the sysop's work, so it is
        // refused.
        if (*level != change.oldLevel)
            return Failure{0, fmt::format("ENiGMA's user {} is at level {} now, not {} as the door began (its groups "
                                          "changed meanwhile); {}",
                                          key, *level, change.oldLevel, unchanged)};
        // The markers are still among `groups` here but do not affect the result, as MarkerProblem
        // lets no marker be called `users` or `sysops`.
        const std::int64_t ownLevel = EnigmaOwnLevel(key, groups);
        std::optional<std::string> marker;
        // The own level needs no marker. For a member of `users`, whose own level is 30, new level
        // 29 asks for tolvane-29 under the default map, while new level 30 leaves `marker` empty
        // even though the map has a tolvane-30.
        if (change.newLevel != ownLevel) {
            const std::string* found = map_.MarkerOf(change.newLevel);
            if (found == nullptr)
                return Failure{0, fmt::format("level {0} has no ENiGMA marker group in tolvane.conf (enigma level {0} "
                                              "= group NAME); {1}",
                                              change.newLevel, unchanged)};
            marker = *found;
        }

        // With `marker` empty every marker differs from it and goes; otherwise all but the wanted
        // one go. Groups that are no markers do not get into this list.
        std::vector<std::string> removed;
        for (const std::string& group : MarkersAmong(map_, groups))
            if (group != marker) removed.push_back(group);
        std::optional<std::string> added;
        // A marker the caller already has is not inserted again. If nothing was removed either,
        // the transaction commits without a change and the line says the groups keep the level
        // already.
        if (marker && std::find(groups.begin(), groups.end(), *marker) == groups.end()) added = marker;

        const std::string what = "cannot change the groups of ENiGMA's user " + std::to_string(key);
        for (const std::string& group : removed) {
            Statement remove(db, "DELETE FROM user_group_member WHERE group_name = ?1 AND user_id = ?2", what);
            remove.Bind(1, group);
            remove.Bind(2, key);
            remove.Step();
        }
        if (added) {
            Statement insert(db, "INSERT INTO user_group_member (group_name, user_id) VALUES (?1, ?2)", what);
            insert.Bind(1, *added);
            insert.Bind(2, key);
            insert.Step();
        }
        // Nothing counts until this succeeds. A fault in a DELETE, an INSERT or the COMMIT itself
        // leaves the block, the connection closes and rolls back, and the failure line can
        // truthfully end with `unchanged`.
        db.Execute("COMMIT", what);

        std::vector<std::string> lines = {
            GroupChangeLine(key, *userName, removed, added, change.newLevel, ownLevel)};
        // Minutes are reported and not stored, so the sysop learns that this part of the change
        // had no effect.
        if (change.minutesAdded != 0) lines.push_back(MinutesLine(change.minutesAdded));
        return lines;
    } catch (const SqliteFault& fault) {
        return FailureOf(fault, database_, lockWait_, unchanged);
    }
}

// Compares the map with the policy only; the database is not opened, and its path just says where
// a finding belongs.
std::vector<HostFinding> EnigmaUserBase::Check(const PolicyLevels& policy) {
    EnigmaPolicyLevels levels;
    levels.tierLevels = policy.tierLevels;
    for (const PolicyLevels::Limit& limit : policy.limits) levels.limitRows.push_back({limit.position, limit.level});
    std::vector<HostFinding> findings;
    // Each line is "PROBLEM: add ... to tolvane.conf".
    constexpr std::string_view kRemedy = ": add ";
    for (const std::string& line : CheckEnigmaLevelMap(map_, levels)) {
        // The part before the colon becomes the problem and the part from "add" on the remedy, `at
        // + 2` stepping over the colon and blank. A line without the mark is kept whole as the
        // problem, with an empty remedy.
        const std::size_t at = line.find(kRemedy);
        findings.push_back({true, database_.string(), line.substr(0, at),
                            at == std::string::npos ? std::string() : line.substr(at + 2)});
    }
    return findings;
}

// Gives the base as the general HostUserBase, with Open's default wait for locks; a failure of
// Open is passed on as it is.
HostResult<std::unique_ptr<HostUserBase>> OpenEnigmaUserBase(const fs::path& installation,
                                                             const EnigmaLevelMap& map) {
    HostResult<std::unique_ptr<EnigmaUserBase>> opened = EnigmaUserBase::Open(installation, map);
    if (!opened) return opened.Error();
    return std::unique_ptr<HostUserBase>(std::move(*opened));
}

}  // namespace tolvane::host::hostbase
