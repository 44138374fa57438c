/*
 * Keeps the user base of the host in one SQLite file: opens or creates it, brings older files up
 * to date, and reads and writes callers, limits, messages and the history of level changes. Open
 * goes through Connect, which checks the schema in one read transaction and only then adds the
 * indexes and history that a writable file lacks. Queries run through Statement, which throws
 * HostError; the public methods wrap that work in userbase::FailureCaught and hand back a
 * HostResult or HostStatus. Writes that must hold together share a SqliteTransaction, which rolls
 * back unless Commit succeeds. The connection, its busy handler and the id of the last saved level
 * change are state that the methods share.
 */
#include "host/userbase_sqlite/bbs_database.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <limits>
#include <set>
#include <string_view>
#include <vector>

#include "host/base/cp437.h"
#include "host/base/host_error.h"
#include "host/userbase/caller_pick.h"
#include "host/userbase/failure_caught.h"
#include "host/userbase/limit_rows.h"
#include "host/userbase/name_distance.h"
#include "host/userbase/name_order.h"
#include "host/userbase/row_values.h"
#include "host/userbase/user_base_tables.h"
#include "host/userbase_sqlite/sqlite_caller_scan.h"

namespace tolvane::host::userbase_sqlite {
namespace {

// How bbs.db spells each kind of column.
std::string_view SqliteColumn(userbase::ColumnKind kind) {
    // INTEGER PRIMARY KEY makes the column the rowid itself, which InsertLevelChange relies on
    // when it asks SQLite for the last rowid. AUTOINCREMENT also keeps the id of a deleted row
    // from being given out again.
    switch (kind) {
        case userbase::ColumnKind::kNameKey: return "TEXT PRIMARY KEY";
        case userbase::ColumnKind::kNumberKey: return "INTEGER PRIMARY KEY";
        case userbase::ColumnKind::kSerialKey: return "INTEGER PRIMARY KEY AUTOINCREMENT";
        case userbase::ColumnKind::kInteger: return "INTEGER NOT NULL";
        case userbase::ColumnKind::kCounter: return "INTEGER NOT NULL DEFAULT 0";
        case userbase::ColumnKind::kText: return "TEXT NOT NULL";
        case userbase::ColumnKind::kBytes: return "BLOB NOT NULL";
    }
    // Reached only by a value outside the enumerators above, as each case returns.
    throw HostError("a column of no known kind");
}

// The number is the index that Statement::Bind takes: 3 gives "?3", filled by Bind(3, ...). The
// kind goes unused because the placeholder is spelt alike for every column.
std::string SqlitePlaceholder(int number, userbase::ColumnKind) {
    // Appended, not "?" + ...: GCC 12 at -O3 warns (-Wrestrict) of a literal
    // added to a temporary string.
    std::string placeholder = "?";
    placeholder += std::to_string(number);
    return placeholder;
}

// Callers and recipients are looked up with ASCII letters compared without
// case, which the tables' own keys cannot serve: without these a lookup reads
// every row of a table that grows with the base.
constexpr userbase::LookupIndex kSqliteLookupIndexes[] = {
    {"users_name_nocase", "CREATE INDEX IF NOT EXISTS users_name_nocase ON users(name COLLATE NOCASE)"},
    {"messages_recipient_nocase",
     "CREATE INDEX IF NOT EXISTS messages_recipient_nocase ON messages(recipient COLLATE NOCASE)"},
};

// The index that the history's table is made with, last: a bbs.db that has
// it has the whole history. Added to a bbs.db that lacks it, so it must not
// fail when it is there.
constexpr userbase::LookupIndex kHistoryIndex = {
    "level_changes_by_user",
    "CREATE INDEX IF NOT EXISTS level_changes_by_user ON level_changes(user_name COLLATE NOCASE, id)"};

// The lookup indexes that are not among `present`.
std::vector<std::string> MissingFrom(const std::set<std::string>& present) {
    // Goes through the definitions and not through `present`, so indexes of other names are
    // ignored. The history's index is not judged here; Connect asks for it separately.
    std::vector<std::string> missing;
    for (const userbase::LookupIndex& index : kSqliteLookupIndexes)
        if (!present.contains(index.name)) missing.emplace_back(index.name);
    return missing;
}

// Owns one prepared statement and finalizes it when it goes out of scope, so it must not outlive
// the connection. Parameters count from 1 and columns from 0. Every failure of preparing, binding
// or stepping is thrown as HostError, beginning with `where`.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql, const std::string& where) : db_(db), where_(where) {
        // When preparing fails, SQLite leaves the pointer null, so nothing leaks although a
        // constructor that throws never runs the destructor.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) Fail();
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Bind(int index, std::int64_t value) { Check(sqlite3_bind_int64(statement_, index, value)); }
    void Bind(int index, std::string_view text) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text may go away before
        // Step. The length is passed along, so the view needs no terminating zero.
        Check(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    }
    void BindBlob(int index, std::string_view bytes) {
        // Sized in 64 bits: a length through an int would store a cut body.
        Check(sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
    }

    // Ready to be bound and stepped again.
    void Reset() {
        // The result of the reset would only repeat the error of the last step, which Step has
        // thrown already. Clearing the bindings sets them to NULL, so a value of one row cannot
        // slip into the next.
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }

    // True while there is a row to read.
    bool Step() {
        // An INSERT or UPDATE is done at its first step and gives false. Anything but a row or the
        // end throws, including a busy file that WaitWhileBusy gave up on and a read that
        // StopIfChanged broke off.
        const int result = sqlite3_step(statement_);
        if (result == SQLITE_ROW) return true;
        if (result == SQLITE_DONE) return false;
        Fail();
    }

    // Must be asked before the value is read: sqlite3_column_int64 turns NULL or text such as
    // "abc" into 0 without an error, and the type is no longer defined once a conversion has
    // happened.
    bool IsInteger(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_INTEGER; }
    std::int64_t Integer(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string Bytes(int column) const {
        // The pointer is fetched before the size, the order in which SQLite's answers fit each
        // other. A zero-length blob and NULL both come back as a null pointer and give an empty
        // string.
        const void* data = sqlite3_column_blob(statement_, column);
        const int size = sqlite3_column_bytes(statement_, column);
        return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
    }
    std::string Text(int column) const {
        // As in Bytes, the size is asked after the conversion to text, so it is the length of the
        // UTF-8 form. A zero byte inside the text does not cut it short.
        const unsigned char* data = sqlite3_column_text(statement_, column);
        const int size = sqlite3_column_bytes(statement_, column);
        return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
    }

private:
    void Check(int result) {
        if (result != SQLITE_OK) Fail();
    }
    // The message is that of the connection's latest call, so this must run before anything else
    // uses the connection.
    [[noreturn]] void Fail() const { throw HostError(where_ + ": " + SqliteMessage(db_)); }

    sqlite3* db_;
    std::string where_;
    sqlite3_stmt* statement_ = nullptr;
};

// Steps `insert`, an INSERT of every users column, for `caller`; leaves it
// ready for the next.
void InsertCaller(Statement& insert, const userbase::UserBase::NewCaller& caller) {
    // The indexes must follow the column order of userbase::kUsers, from which the statement's
    // placeholders are numbered. AddCaller, ImportRows and PutCaller all bind through here, so a
    // new column needs its line here for all three.
    insert.Bind(1, caller.name);
    insert.Bind(2, caller.securityLevel);
    insert.Bind(3, caller.numDownloads);
    insert.Bind(4, caller.kbDownloaded);
    insert.Bind(5, caller.numUploads);
    insert.Bind(6, caller.kbUploaded);
    insert.Bind(7, caller.minutesLeft);
    insert.Step();
    insert.Reset();
}

// The same for an INSERT of every limits column.
void InsertLimit(Statement& insert, const userbase::UserBase::NewLimit& limit) {
    insert.Bind(1, limit.position);
    insert.Bind(2, limit.level);
    insert.Bind(3, limit.timeLimit);
    insert.Bind(4, limit.freeDownloadKb);
    insert.Bind(5, limit.ratioPercent);
    insert.Step();
    insert.Reset();
}

// A column as the shared row checks take it: nullopt when it holds no integer.
userbase::ColumnInteger IntegerColumn(const Statement& row, int column) {
    // Without this check a column holding text would pass as 0; as nullopt it reaches the shared
    // row checks as what it is.
    if (!row.IsInteger(column)) return std::nullopt;
    return row.Integer(column);
}

// The caller in a users row selected with every column, in their order.
HostResult<userbase::CallerRow> ReadCallerFromStatement(const Statement& row) {
    // The indexes are those that InsertCaller binds, less one: the name is 0, the security level 1
    // and the minutes 6. A bad row comes back as a failure and is not thrown, so that FindCaller
    // can put off judging it.
    return userbase::CheckedCallerRow(row.Text(0), {IntegerColumn(row, 1), IntegerColumn(row, 2), IntegerColumn(row, 3),
                                          IntegerColumn(row, 4), IntegerColumn(row, 5), IntegerColumn(row, 6)});
}

// Whether the bbs.db at `path` keeps a write-ahead log: its header's
// write and read versions (bytes 18 and 19) are 2 in WAL mode.
bool KeepsWriteAheadLog(const std::filesystem::path& path) {
    // Read as a plain file, since Open asks this after SQLite has failed to open it. A file that
    // cannot be read or is shorter than 20 bytes counts as keeping no log.
    std::ifstream file(path, std::ios::binary);
    char header[20] = {};
    return file.read(header, sizeof header) && header[18] == 2 && header[19] == 2;
}

// The log of the bbs.db at `path` when it holds frames (changes not yet
// folded into bbs.db, for all a reader without its shared memory can tell).
std::optional<std::string> LogWithChanges(const std::filesystem::path& path) {
    // SQLite names the log after the file, so bbs.db has bbs.db-wal. A missing or zero-length log
    // gives nullopt: bbs.db then holds every change itself, which is what allows Open to read it
    // immutable.
    const std::string log = path.string() + "-wal";
    struct stat status {};
    if (::stat(log.c_str(), &status) != 0 || status.st_size == 0) return std::nullopt;
    return log;
}

// `path` as a URI that opens it immutable: SQLite then takes no lock and
// needs no shared memory, and reads bbs.db alone.
std::string ImmutableUri(const std::filesystem::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::error_code error;
    std::string uri = "file:";
    // Only the characters that would end or alter the path in a URI are escaped. "/a/50%#1.db"
    // becomes "file:/a/50%25%231.db?immutable=1"; left bare, the "#" would cut the name off and
    // the "%" would be read as the start of an escape.
    for (const char c : std::filesystem::absolute(path, error).string()) {
        if (c == '%' || c == '?' || c == '#') {
            uri += '%';
            uri += kHex[static_cast<unsigned char>(c) >> 4];
            uri += kHex[static_cast<unsigned char>(c) & 0xF];
        } else {
            uri += c;
        }
    }
    return uri + "?immutable=1";
}

}  // namespace

HostResult<SqliteTransaction> SqliteTransaction::Begin(sqlite3* db, Lock lock, const std::string& failure) {
    // BEGIN IMMEDIATE takes the write lock here, so any waiting for another node happens before
    // the first change is made. Plain BEGIN takes no lock until the first read, and from then on
    // the reads see one state of the file.
    const char* begin = lock == Lock::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN";
    SqliteTransaction transaction(db);
    if (sqlite3_exec(db, begin, nullptr, nullptr, nullptr) != SQLITE_OK) {
        // No transaction was begun, so the destructor must not send a ROLLBACK.
        transaction.open_ = false;
        return transaction.FailureOf(failure);
    }
    return transaction;
}

// The source gives up its claim, so just one of the two objects can roll back.
SqliteTransaction::SqliteTransaction(SqliteTransaction&& other) noexcept
    : db_(other.db_), open_(std::exchange(other.open_, false)) {}

SqliteTransaction::~SqliteTransaction() {
    // This is what undoes the work on every early return and every thrown HostError between Begin
    // and Commit.
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

HostStatus SqliteTransaction::Commit(const std::string& failure) {
    // A COMMIT that fails leaves `open_` set, so the destructor still rolls the transaction back.
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return FailureOf(failure);
    open_ = false;
    return Done{};
}

Failure SqliteTransaction::FailureOf(const std::string& failure) const {
    return Failure{0, failure + SqliteMessage(db_)};
}

// What the busy handler needs to know. It lives on the heap because SQLite holds a raw pointer to
// it, which must stay good when the BbsDatabase is moved.
struct BbsDatabase::BusyWait {
    std::filesystem::path path;
    BusyNotice notice = nullptr;
    bool noticed = false;
    std::chrono::steady_clock::time_point since;
};

BbsDatabase::BbsDatabase(sqlite3* db, std::filesystem::path path)
    : db_(db), path_(std::move(path)), busyWait_(std::make_unique<BusyWait>()) {
    busyWait_->path = path_;
    // The handle is null when SQLite had no memory even for the connection; the object is still
    // made, so that FailureOf can name the path.
    if (db_ != nullptr) sqlite3_busy_handler(db_, &BbsDatabase::WaitWhileBusy, busyWait_.get());
}

BbsDatabase::BbsDatabase(BbsDatabase&& other) noexcept
    : db_(other.db_), path_(std::move(other.path_)), indexProblem_(std::move(other.indexProblem_)),
      busyWait_(std::move(other.busyWait_)), immutableRead_(std::move(other.immutableRead_)) {
    // Leaves the source with nothing to close. The busy and progress handlers need no new
    // registration, because the structures they point to change owner but not address.
    other.db_ = nullptr;
}

// An immutable read takes no lock, so a node that saves meanwhile may fold
// its log into bbs.db under it: a read that went on then could mix pages
// of before and after. The file is looked at every so many steps of SQLite,
// and a read that finds it changed stops.
struct BbsDatabase::ImmutableRead {
    std::filesystem::path path;
    struct stat opened {};
};

namespace {

constexpr int kStepsBetweenLooks = 10000;
constexpr const char* kChangedWhileRead =
    "bbs.db changed while it was read without a lock (its folder cannot be written here, so SQLite keeps no "
    "shared memory to share its log by): ask again";

// The inode shows a file replaced by another of the same name. The change time shows a write even
// when the modification time was set back afterwards.
bool SameState(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

int BbsDatabase::StopIfChanged(void* read) {
    const auto& immutable = *static_cast<const ImmutableRead*>(read);
    struct stat now {};
    // A file that can no longer be looked at counts as changed. Returning 1 makes SQLite end the
    // statement with SQLITE_INTERRUPT, which SqliteMessage words as kChangedWhileRead; 0 lets it
    // go on.
    return ::stat(immutable.path.c_str(), &now) != 0 || !SameState(now, immutable.opened) ? 1 : 0;
}

std::string SqliteMessage(sqlite3* db) {
    // Nothing else interrupts a connection of the host's.
    if (sqlite3_errcode(db) == SQLITE_INTERRUPT) return kChangedWhileRead;
    return sqlite3_errmsg(db);
}

// Waits up to kBusyTimeoutMs in all for each busy statement, in short naps
// that grow, and says so once per connection.
int BbsDatabase::WaitWhileBusy(void* wait, int attempt) {
    auto& busy = *static_cast<BusyWait*>(wait);
    const auto now = std::chrono::steady_clock::now();
    // SQLite counts attempts from 0 for each new lock it waits for, so the time allowed starts
    // afresh there, while `noticed` stays set for the life of the connection.
    if (attempt == 0) busy.since = now;
    // Returning 0 ends the wait, and the statement then fails with SQLITE_BUSY.
    if (now - busy.since >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
    if (!busy.noticed && busy.notice != nullptr) {
        busy.noticed = true;
        busy.notice(busy.path.string() + " is busy on another node; waiting for it (up to " +
                    std::to_string(kBusyTimeoutMs / 1000) + " s)");
    }
    // The naps last 1, 2, 3 ms and so on up to 50, then stay at 50: the first fifty add up to 1275
    // ms. A short lock is thus noticed quickly and a long one costs few tries.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(1 + attempt, 50)));
    return 1;
}

// Runs before the members are destroyed, so the structures that the handlers point to outlast the
// close. Closing a null handle does nothing.
BbsDatabase::~BbsDatabase() { sqlite3_close_v2(db_); }

Failure BbsDatabase::FailureOf(const std::string& what) const {
    return Failure{0, path_.string() + ": " + what + (db_ ? std::string(": ") + SqliteMessage(db_) : "")};
}

HostResult<BbsDatabase> BbsDatabase::Open(const std::filesystem::path& path, Access access, BusyNotice busyNotice) {
    // The ordinary way is tried first. The immutable read is left for a read-only open of a file
    // in WAL mode, since it sees bbs.db alone and takes no lock.
    int code = SQLITE_OK;
    HostResult<BbsDatabase> opened = Connect(path, access, busyNotice, false, code);
    if (opened || access != Access::kReadOnly || !KeepsWriteAheadLog(path)) return opened;
    // The low byte of an extended code is its primary code: SQLITE_READONLY_CANTINIT is 1288, and
    // 1288 & 0xFF is 8, SQLITE_READONLY. Any other failure, such as a missing table, is returned
    // as it came.
    const int primary = code & 0xFF;
    if (primary != SQLITE_CANTOPEN && primary != SQLITE_READONLY) return opened;
    // The shared memory of the log could be neither opened nor made here.
    if (const std::optional<std::string> log = LogWithChanges(path)) {
        Failure failure = opened.Error();
        // What keeps the file from being made is the folder's answer.
        std::error_code ignored;
        // Made absolute first, because the parent of a bare "bbs.db" would be an empty path.
        const std::filesystem::path folder = std::filesystem::absolute(path, ignored).parent_path();
        // errno has to be taken at once, before another call can overwrite it. When the folder is
        // writable, the system error of the first attempt stays.
        if (::access(folder.c_str(), W_OK) != 0) failure.systemError = errno;
        failure.reason = path.string() + ": its write-ahead log " + *log +
                         " holds changes, which can be read only through " + path.string() +
                         "-shm, and that file is missing and cannot be made here (" +
                         std::strerror(failure.systemError != 0 ? failure.systemError : EACCES) + ")";
        return failure;
    }
    // Reached only when there is no log with changes, so reading bbs.db alone misses nothing that
    // was saved before this point.
    return Connect(path, access, busyNotice, true, code);
}

HostResult<BbsDatabase> BbsDatabase::Connect(const std::filesystem::path& path, Access access, BusyNotice busyNotice,
                                             bool immutable, int& code) {
    sqlite3* db = nullptr;
    // A connection serves one thread, so SQLite need not lock it for each call.
    const int flags = (access == Access::kReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX |
                      (immutable ? SQLITE_OPEN_URI : 0);
    const std::string name = immutable ? ImmutableUri(path) : path.string();
    // Without SQLITE_OPEN_CREATE a missing file is a failure and no empty database is made in its
    // place; only Create makes one.
    const int result = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    // SQLite hands out a handle even when opening fails, so it gets its owner before the result is
    // looked at, and each return below closes it.
    BbsDatabase database(db, path);
    if (immutable && result == SQLITE_OK) {
        database.immutableRead_ = std::make_unique<ImmutableRead>();
        database.immutableRead_->path = path;
        // The state is noted before the first page is read, so a change at any time during the
        // reading differs from it. Noting it later would let a change in between go unseen.
        if (::stat(path.c_str(), &database.immutableRead_->opened) != 0) return database.FailureOf("cannot open");
        sqlite3_progress_handler(db, kStepsBetweenLooks, &BbsDatabase::StopIfChanged, database.immutableRead_.get());
    }
    // What stood in the way of the file, when something did.
    const auto failed = [&](Failure failure) {
        // Open chooses its way by this code, so it must be read before another call on the
        // connection replaces it. In the returns below, that is before `reading` is destroyed and
        // sends its ROLLBACK.
        code = db != nullptr ? sqlite3_extended_errcode(db) : result;
        const int primary = code & 0xFF;
        // The system's error number is asked for only where the system may have refused the file;
        // for other codes it could be left over from something unrelated.
        if (db != nullptr && (primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY || primary == SQLITE_PERM))
            failure.systemError = sqlite3_system_errno(db);
        return failure;
    };
    if (result != SQLITE_OK) return failed(database.FailureOf("cannot open"));
    // Set before the first statement. Opening does not yet read the database, so a lock held by
    // another node shows only from the transaction below on.
    database.busyWait_->notice = busyNotice;
    // The schema and the indexes are asked of one state of bbs.db, read under
    // one lock rather than one for each question.
    const std::string failure = path.string() + ": ";
    // Declared after `database`, so on an early return it is destroyed first and its ROLLBACK
    // still finds the connection open.
    HostResult<SqliteTransaction> reading = SqliteTransaction::Begin(db, SqliteTransaction::Lock::kDeferred, failure);
    if (!reading) return failed(reading.Error());
    if (const HostStatus schema = database.CheckSchema(); !schema) return failed(schema.Error());
    // SQLite opens a write-protected file for reading even when writing was asked for, so the
    // connection itself is asked. Such a file is used without being given indexes or history.
    const bool writable = access == Access::kReadWrite && sqlite3_db_readonly(db, "main") == 0;
    // When the file is not writable the set stays empty without being asked for. It would then
    // look as if every index were missing, so the result may be used only under `writable`.
    const HostResult<std::set<std::string>> indexes =
        writable ? database.IndexNames() : HostResult<std::set<std::string>>(std::set<std::string>());
    if (!indexes) return failed(indexes.Error());
    // The read transaction has to end before the additions below, as AddLookupIndexes begins one
    // of its own and SQLite does not nest them.
    if (const HostStatus read = reading->Commit(failure); !read) return failed(read.Error());
    if (writable) {
        // The two additions differ in weight: a failure to add lookup indexes is kept in
        // `indexProblem_` and the open goes on, while a failure to add the history fails the open.
        if (!MissingFrom(*indexes).empty()) database.AddMissingIndexes();
        // Asked first, so that a bbs.db that has the history takes no write lock.
        if (!indexes->contains(kHistoryIndex.name))
            if (const HostStatus added = database.AddHistory(); !added) return added.Error();
    }
    return database;
}

HostResult<BbsDatabase> BbsDatabase::Create(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    const int result =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    BbsDatabase database(db, path);
    if (result != SQLITE_OK) return database.FailureOf("cannot create");
    // The tables of the first form come first, then the indexes that refer to them. The later
    // tables are left to AddHistory, so a new bbs.db gets them by the same steps as an older one.
    for (const userbase::Table& table : userbase::kTables)
        if (!table.addedLater)
            if (const HostStatus made = database.Execute(userbase::CreateStatement(table, SqliteColumn)); !made)
                return made.Error();
    for (const userbase::LookupIndex& index : kSqliteLookupIndexes)
        if (const HostStatus made = database.Execute(index.definition); !made) return made.Error();
    if (const HostStatus added = database.AddHistory(); !added) return added.Error();
    return database;
}

HostStatus BbsDatabase::AddHistory() {
    // Takes the tables marked `addedLater`, the very ones that the first loop of Create and
    // CheckSchema pass over.
    for (const userbase::Table& table : userbase::kTables)
        if (table.addedLater)
            if (const HostStatus made = Execute(userbase::CreateStatement(table, SqliteColumn)); !made) return made;
    return Execute(kHistoryIndex.definition);
}

HostStatus BbsDatabase::Execute(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // The text belongs to SQLite, so it is copied before it is freed. SQLite may give no text
        // at all, for instance when memory runs out.
        const std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        return Failure{0, path_.string() + ": " + text};
    }
    return Done{};
}

// Asked of the schema that SQLite has read, with no statement to prepare: a
// run starts sooner than with a query of the columns.
HostResult<bool> BbsDatabase::HasColumn(const char* table, const char* column) {
    // With a null `column` SQLite answers whether the table itself exists, which is how HasTable
    // and CheckSchema ask for a table.
    const int result =
        sqlite3_table_column_metadata(db_, "main", table, column, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (result == SQLITE_OK) return true;
    // SQLITE_ERROR is the answer for a table or column that is not there. Other codes, such as a
    // busy file, mean that the question went unanswered and must not be taken for a no.
    if (result == SQLITE_ERROR) return false;
    return FailureOf("cannot read the schema");
}

bool BbsDatabase::HasTable(const char* table) {
    const HostResult<bool> has = HasColumn(table, nullptr);
    // A schema that cannot be read counts here as having no such table; a caller that must tell
    // the two apart uses HasColumn.
    return has && *has;
}

HostStatus BbsDatabase::CheckSchema() {
    // Stops at the first table or column that is missing. Columns beyond the expected ones are
    // accepted and declared types are not compared; the values are checked row by row as they are
    // read.
    for (const userbase::Table& table : userbase::kTables) {
        // A bbs.db made before a table is given it later.
        if (table.addedLater) continue;
        const HostResult<bool> hasTable = HasColumn(table.name, nullptr);
        if (!hasTable) return hasTable.Error();
        if (!*hasTable) return Failure{0, path_.string() + ": no table " + table.name};
        for (const userbase::Column& column : table.columns) {
            const HostResult<bool> has = HasColumn(table.name, column.name);
            if (!has) return has.Error();
            if (!*has) return Failure{0, path_.string() + ": table " + table.name + " has no column " + column.name};
        }
    }
    return Done{};
}

HostResult<std::set<std::string>> BbsDatabase::IndexNames() {
    return userbase::FailureCaught([&] {
        // The list also holds the indexes that SQLite makes by itself for primary keys. They do
        // not matter, as the set is only asked for names.
        Statement query(db_, "SELECT name FROM sqlite_master WHERE type = 'index'", path_.string());
        std::set<std::string> present;
        while (query.Step()) present.insert(query.Text(0));
        return present;
    });
}

HostResult<std::vector<std::string>> BbsDatabase::MissingIndexes() {
    const HostResult<std::set<std::string>> present = IndexNames();
    if (!present) return present.Error();
    return MissingFrom(*present);
}

// A bbs.db made before the indexes gets them once, in a transaction of its
// own that changes no row. When that cannot be done the run still goes on as
// before, only slower.
void BbsDatabase::AddMissingIndexes() {
    if (const HostStatus added = AddLookupIndexes(); !added)
        indexProblem_ = "cannot add the lookup indexes, so each lookup reads the whole table: " + added.Error().reason;
}

HostStatus BbsDatabase::AddLookupIndexes() {
    const std::string failure = path_.string() + ": ";
    // Two nodes may both have found the indexes missing. The second waits here for the first, and
    // IF NOT EXISTS then lets its statements pass without doing anything. An early return from the
    // loop rolls back, so the indexes are added together or not at all.
    HostResult<SqliteTransaction> adding = SqliteTransaction::Begin(db_, SqliteTransaction::Lock::kImmediate, failure);
    if (!adding) return adding.Error();
    for (const userbase::LookupIndex& index : kSqliteLookupIndexes)
        if (const HostStatus made = Execute(index.definition); !made) return made;
    return adding->Commit(failure);
}

HostResult<bool> BbsDatabase::HasLevelChanges() {
    return userbase::FailureCaught([&] {
        // The count always yields one row, so a missing table reads as 0 and not as a failure.
        Statement present(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'level_changes'",
                          path_.string());
        return present.Step() && present.Integer(0) == 1;
    });
}

HostResult<bool> BbsDatabase::CallerExists(std::string_view name) {
    return userbase::FailureCaught([&] {
        // NOCASE folds ASCII letters only: "SYSOP" finds "Sysop", but accented letters must match
        // exactly. Several rows can differ in case alone, hence the test for more than 0.
        Statement query(db_, "SELECT count(*) FROM users WHERE name = ?1 COLLATE NOCASE", path_.string());
        query.Bind(1, name);
        return query.Step() && query.Integer(0) > 0;
    });
}

HostResult<std::optional<userbase::CallerRow>> BbsDatabase::FindCaller(std::string_view name) {
    return userbase::FailureCaught([&]() -> HostResult<std::optional<userbase::CallerRow>> {
        // The comparison name = ?1 is 1 for the exact spelling and 0 otherwise, so descending
        // order puts the exact row first. With rows "Ann" and "ANN", asking for "ANN" gives "ANN"
        // and then "Ann"; asking for "ann" gives two inexact rows, and PickCallerName judges
        // between them.
        static const std::string kFind =
            "SELECT " + userbase::ColumnNames(userbase::kUsers) + " FROM users WHERE name = ?1 COLLATE NOCASE ORDER BY name = ?1 DESC";
        Statement query(db_, kFind, path_.string());
        query.Bind(1, name);
        // The exact name comes first, so two rows are all the pick needs.
        std::vector<std::string> names;
        // Holds failures as well as rows, so a damaged row matters only if it is the one picked.
        std::vector<HostResult<userbase::CallerRow>> rows;
        while (rows.size() < 2 && query.Step()) {
            names.push_back(query.Text(0));
            rows.push_back(ReadCallerFromStatement(query));
        }
        // Views into `names`, so they are made only after the last push_back, which could have
        // moved the strings.
        const std::vector<std::string_view> given(names.begin(), names.end());
        const HostResult<std::optional<std::size_t>> picked = userbase::PickCallerName(name, given);
        if (!picked) return picked.Error();
        if (!*picked) return std::optional<userbase::CallerRow>();
        // `names` and `rows` grow together, so the picked index fits both.
        HostResult<userbase::CallerRow>& caller = rows[**picked];
        if (!caller) return caller.Error();
        return std::optional(std::move(*caller));
    });
}

// Wraps the shared reading of the base class in one transaction, so what it asks of this
// connection comes from a single state of bbs.db even while another node saves. A failure returns
// without Commit, and the destructor ends the transaction.
HostResult<userbase::UserBase::RunStart> BbsDatabase::ReadRunStart(std::string_view name) {
    const std::string failure = path_.string() + ": ";
    HostResult<SqliteTransaction> reading = SqliteTransaction::Begin(db_, SqliteTransaction::Lock::kDeferred, failure);
    if (!reading) return reading.Error();
    HostResult<RunStart> start = UserBase::ReadRunStart(name);
    if (!start) return start;
    if (const HostStatus read = reading->Commit(failure); !read) return read.Error();
    return start;
}

HostResult<std::vector<std::string>> BbsDatabase::ClosestCallerNames(std::string_view name, std::size_t count) {
    return userbase::FailureCaught([&] { return ClosestOf(name, count); });
}

std::vector<std::string> BbsDatabase::ClosestOf(std::string_view name, std::size_t count) {
    // Reads every name in the table, so the cost grows with the number of callers. The typeof test
    // leaves out names stored as blobs or NULL, which a TEXT column of SQLite can hold.
    Statement query(db_, "SELECT name FROM users WHERE typeof(name) = 'text'", path_.string());
    std::vector<std::string> names;
    while (query.Step()) names.push_back(query.Text(0));
    return userbase::ClosestNames(name, std::move(names), count);
}

HostResult<std::vector<BbsDatabase::PositionedLimit>> BbsDatabase::LoadLimitRows() {
    return userbase::FailureCaught([&]() -> HostResult<std::vector<PositionedLimit>> {
        static const std::string kLoad = "SELECT " + userbase::ColumnNames(userbase::kLimits) + " FROM limits ORDER BY position";
        Statement query(db_, kLoad, path_.string());
        std::vector<PositionedLimit> limits;
        while (query.Step()) {
            // Checked before a row is added: a table of exactly kMaxLimitRows rows ends the loop
            // normally, and one more row fails the whole load, so the list is never silently cut.
            if (limits.size() == module_loader::kMaxLimitRows) return Failure{0, userbase::TooManyLimitRows(path_.string())};
            const std::int64_t position = query.Integer(0);
            const HostResult<module_loader::LimitValues> values = userbase::CheckedLimitRow(
                position, {IntegerColumn(query, 1), IntegerColumn(query, 2), IntegerColumn(query, 3),
                           IntegerColumn(query, 4)});
            if (!values) return values.Error();
            limits.push_back({position, *values});
        }
        return limits;
    });
}

HostResult<std::vector<module_loader::LimitValues>> BbsDatabase::LoadLimits() {
    return userbase::LimitValuesOf(LoadLimitRows());
}

HostResult<std::vector<BbsDatabase::CallerLevel>> BbsDatabase::ListCallerLevels() {
    return userbase::FailureCaught([&] {
        // Ordered by bytes, without NOCASE, so capitals come first: "Zoe" stands before "ann".
        // ListCallersByName orders the other way about.
        Statement query(db_, "SELECT name, security_level FROM users ORDER BY name", path_.string());
        std::vector<CallerLevel> callers;
        while (query.Step()) callers.push_back({query.Text(0), query.Integer(1)});
        return callers;
    });
}

namespace {

// Names that begin with a prefix, in the name index's order: from the prefix
// up to it followed by a byte that no UTF-8 text holds.
constexpr const char* kNamedFrom = " FROM users WHERE name >= ?1 COLLATE NOCASE AND name < ?2 COLLATE NOCASE";

// The prefix "An" gives the range from "An" to "An\xFF", which without case takes in "ANNA" and
// "Andy" but not "Ao". A range can use the name index, and "%" or "_" in a prefix are plain
// characters, which they would not be in a LIKE pattern.
std::string AfterPrefix(std::string_view prefix) { return std::string(prefix) + "\xFF"; }

}  // namespace

HostResult<std::vector<userbase::ListedCaller>> BbsDatabase::ListCallersByName(std::string_view prefix, std::int64_t offset,
                                                                    std::int64_t count) {
    return userbase::FailureCaught([&] {
        // The second sort key gives names that differ only in case a fixed order. Without it two
        // pages fetched by OFFSET could repeat one such name and miss another.
        static const std::string kPage = "SELECT " + userbase::ColumnNames(userbase::kUsers) + kNamedFrom +
                                         // userbase::CompareNames's order.
                                         " ORDER BY name COLLATE NOCASE, name COLLATE BINARY LIMIT ?3 OFFSET ?4";
        Statement query(db_, kPage, path_.string());
        const std::string after = AfterPrefix(prefix);
        query.Bind(1, prefix);
        query.Bind(2, std::string_view(after));
        query.Bind(3, count);
        query.Bind(4, offset);
        std::vector<userbase::ListedCaller> callers;
        while (query.Step()) {
            userbase::ListedCaller& caller = callers.emplace_back();
            caller.name = query.Text(0);
            std::array<userbase::ColumnInteger, 6> numbers;
            // Column 0 is the name, so columns 1 to 6 land in places 0 to 5, the security level
            // first and the minutes last.
            for (int column = 1; column <= 6; ++column) numbers[column - 1] = IntegerColumn(query, column);
            userbase::FillScannedCaller(caller.name, numbers, caller.row);
            caller.row.name = {};
        }
        return callers;
    });
}

HostResult<std::int64_t> BbsDatabase::CountCallersNamed(std::string_view prefix) {
    return userbase::FailureCaught([&] {
        // Shares its condition with ListCallersByName, so the count and the pages speak of the
        // same callers.
        static const std::string kCount = std::string("SELECT count(*)") + kNamedFrom;
        Statement query(db_, kCount, path_.string());
        const std::string after = AfterPrefix(prefix);
        query.Bind(1, prefix);
        query.Bind(2, std::string_view(after));
        return query.Step() ? query.Integer(0) : std::int64_t{0};
    });
}

HostStatus BbsDatabase::SaveRunChanges(const userbase::RunChanges& changes) {
    // Cleared before anything else, so that a save without a level change does not leave the id of
    // an earlier one standing.
    savedLevelChangeId_.reset();
    if (changes.Empty()) return Done{};
    HostStatus saved = userbase::FailureCaught([&] { return WriteRunChanges(changes); });
    // InsertLevelChange sets the id before the COMMIT. If the commit then fails, the id belongs to
    // a row that was rolled back.
    if (!saved) savedLevelChangeId_.reset();
    return saved;
}

HostStatus BbsDatabase::RecordHostOutcome(std::int64_t levelChangeId,
                                          const userbase::LevelChangeRow::HostOutcome& outcome) {
    const std::string where = path_.string();
    return userbase::FailureCaught([&]() -> HostStatus {
        HostResult<SqliteTransaction> recording =
            SqliteTransaction::Begin(db_, SqliteTransaction::Lock::kImmediate, where + ": ");
        if (!recording) return recording.Error();
        // The table is made when an outcome is first recorded, in the same transaction as the row,
        // so a failed insert does not leave a new table behind. LevelChangesOf therefore has to
        // ask whether the table exists.
        if (const HostStatus made = Execute(userbase::CreateStatement(userbase::kLevelChangeHosts, SqliteColumn)); !made)
            return made;
        static const std::string kInsert = userbase::InsertStatement(userbase::kLevelChangeHosts, SqlitePlaceholder);
        Statement insert(db_, kInsert, where);
        insert.Bind(1, levelChangeId);
        insert.Bind(2, outcome.host);
        insert.Bind(3, std::int64_t{outcome.changed ? 1 : 0});
        insert.Bind(4, outcome.note);
        insert.Step();
        return recording->Commit(where + ": ");
    });
}

HostStatus BbsDatabase::WriteRunChanges(const userbase::RunChanges& changes) {
    const std::string where = path_.string();
    HostResult<SqliteTransaction> saving = SqliteTransaction::Begin(db_, SqliteTransaction::Lock::kImmediate, where + ": ");
    if (!saving) return saving.Error();
    // Comes before the UPDATE, which demands that the caller's row exists.
    if (changes.putCaller) PutCaller(*changes.putCaller);
    // `asRead` alone is reason enough to run the UPDATE: it then writes back the same values and
    // serves as a check that the row is still as the run read it.
    if (changes.securityLevel || changes.minutesDelta != 0 || changes.asRead) {
        // Minutes are saved as a change, so that runs of the same caller on
        // other nodes keep theirs; the sum stays within the field.
        std::string sql =
            "UPDATE users SET security_level = coalesce(?1, security_level), "
            "minutes_left = max(-32768, min(32767, minutes_left + ?2)) WHERE name = ?3";
        // Makes the UPDATE match only while all six numbers are those that the run read, so a
        // change made by another node in between is not overwritten.
        if (changes.asRead)
            sql += " AND security_level = ?4 AND num_downloads = ?5 AND kb_downloaded = ?6 AND num_uploads = ?7 "
                   "AND kb_uploaded = ?8 AND minutes_left = ?9";
        Statement update(db_, sql, where);
        if (changes.securityLevel) update.Bind(1, std::int64_t{*changes.securityLevel});
        update.Bind(2, std::int64_t{changes.minutesDelta});
        // Compared exactly and not by NOCASE, so this must be the name as it is stored and not as
        // a caller typed it.
        update.Bind(3, changes.callerName);
        if (const std::optional<userbase::CallerRow>& read = changes.asRead) {
            update.Bind(4, std::int64_t{read->values.securityLevel});
            update.Bind(5, std::int64_t{read->values.numDownloads});
            update.Bind(6, std::int64_t{read->values.kbDownloaded});
            update.Bind(7, std::int64_t{read->values.numUploads});
            update.Bind(8, std::int64_t{read->values.kbUploaded});
            update.Bind(9, std::int64_t{read->minutesLeft});
        }
        update.Step();
        // Counts the rows matched, even when their values stay the same. The name is the primary
        // key, so the count is 1 or 0.
        if (sqlite3_changes(db_) != 1) {
            // Tells the two causes apart for the message: the row is there but differs, or it is
            // gone. Either way the return rolls everything back, including a row that PutCaller
            // wrote above.
            Statement present(db_, "SELECT 1 FROM users WHERE name = ?1", where);
            present.Bind(1, changes.callerName);
            if (changes.asRead && present.Step()) return Failure{0, where + ": " + userbase::RowChangedReason(*changes.asRead)};
            return Failure{0, where + ": the users row \"" + changes.callerName + "\" is gone"};
        }
    }
    for (const userbase::MessageRow& message : changes.messages) {
        static const std::string kInsert = userbase::InsertStatement(userbase::kMessages, SqlitePlaceholder);
        Statement insert(db_, kInsert, where);
        // The serial id has no placeholder, so the area is number 1. When the row is read back the
        // id is column 0, and so each number here is also the column that MessagesTo reads.
        insert.Bind(1, std::int64_t{message.area});
        insert.Bind(2, message.sender);
        insert.Bind(3, message.recipient);
        insert.Bind(4, message.subject);
        insert.BindBlob(5, message.body);
        insert.Bind(6, std::int64_t{message.flags});
        insert.Bind(7, message.postedAt);
        insert.Step();
    }
    if (changes.levelChange) InsertLevelChange(*changes.levelChange);
    return saving->Commit(where + ": ");
}

void BbsDatabase::PutCaller(const userbase::CallerRow& caller) {
    // The upsert binds the same columns in the same order as a plain INSERT, so InsertCaller
    // serves both. A row with this key is overwritten, otherwise one is added.
    static const std::string kUpsert = userbase::UpsertStatement(userbase::kUsers, SqlitePlaceholder);
    Statement upsert(db_, kUpsert, path_.string());
    InsertCaller(upsert, AsNewCaller(caller));
}

void BbsDatabase::InsertLevelChange(const userbase::LevelChangeRow& change) {
    static const std::string kInsert = userbase::InsertStatement(userbase::kLevelChanges, SqlitePlaceholder);
    Statement insert(db_, kInsert, path_.string());
    insert.Bind(1, change.userName);
    insert.Bind(2, std::int64_t{change.node});
    insert.Bind(3, change.changedAt);
    insert.Bind(4, std::int64_t{change.oldLevel});
    insert.Bind(5, std::int64_t{change.newLevel});
    insert.Bind(6, std::int64_t{change.minutesBefore});
    insert.Bind(7, std::int64_t{change.minutesAfter});
    insert.Bind(8, std::int64_t{change.numDownloads});
    insert.Bind(9, std::int64_t{change.kbDownloaded});
    insert.Bind(10, std::int64_t{change.numUploads});
    insert.Bind(11, std::int64_t{change.kbUploaded});
    insert.Bind(12, change.ratio);
    insert.Step();
    // Must follow the insert directly, as a later insert on this connection would replace the
    // value. The id stands for a saved row only once WriteRunChanges has committed.
    savedLevelChangeId_ = sqlite3_last_insert_rowid(db_);
}

HostResult<std::vector<userbase::LevelChangeRow>> BbsDatabase::ListLevelChanges(const std::optional<std::string>& user,
                                                                      const std::optional<std::string>& since) {
    const HostResult<bool> present = HasLevelChanges();
    if (!present) return present.Error();
    // A bbs.db opened for reading only is not given the history, so its absence means an empty
    // list and not a failure.
    if (!*present) return std::vector<userbase::LevelChangeRow>();
    return userbase::FailureCaught([&] { return LevelChangesOf(user, since); });
}

std::vector<userbase::LevelChangeRow> BbsDatabase::LevelChangesOf(const std::optional<std::string>& user,
                                                        const std::optional<std::string>& since) {
    // The table of outcomes may not exist even where the history does, and naming a missing table
    // would fail the whole query. The LEFT JOIN keeps the changes that have no outcome recorded.
    const bool hosts = HasTable(userbase::kLevelChangeHosts.name);
    std::string sql = "SELECT " + userbase::ColumnNames(userbase::kLevelChanges) +
                      (hosts ? ", host, changed, note FROM level_changes LEFT JOIN level_change_hosts ON "
                               "level_change_id = id WHERE 1"
                             : " FROM level_changes WHERE 1");
    // The bare WHERE 1 lets each condition be added with AND. The parameters keep fixed numbers,
    // so `since` is ?2 whether or not `user` is given.
    if (user) sql += " AND user_name = ?1 COLLATE NOCASE";
    // Compared as text, so `since` must be written in the same form as changed_at for the order to
    // be one of time.
    if (since) sql += " AND changed_at >= ?2";
    sql += " ORDER BY id";
    Statement query(db_, sql, path_.string());
    if (user) query.Bind(1, *user);
    if (since) query.Bind(2, *since);
    std::vector<userbase::LevelChangeRow> rows;
    while (query.Step()) {
        userbase::LevelChangeRow row;
        row.id = query.Integer(0);
        row.userName = query.Text(1);
        row.changedAt = query.Text(3);
        row.ratio = query.Text(12);
        // Columns 13 to 15 come from the join. For a change with no recorded outcome they are
        // NULL, which is no integer, and `host` stays unset.
        if (hosts && query.IsInteger(14))
            row.host = userbase::LevelChangeRow::HostOutcome{query.Text(13), query.Integer(14) != 0, query.Text(15)};
        // One row that fails the checks throws and so fails the whole list; no row is dropped
        // quietly. The integers are column 2 and columns 4 to 11, as 3 and 12 are text.
        rows.push_back(userbase::CheckedLevelChangeRow(std::move(row),
                                             {IntegerColumn(query, 2), IntegerColumn(query, 4), IntegerColumn(query, 5),
                                              IntegerColumn(query, 6), IntegerColumn(query, 7), IntegerColumn(query, 8),
                                              IntegerColumn(query, 9), IntegerColumn(query, 10),
                                              IntegerColumn(query, 11)})
                           .OrThrow());
    }
    return rows;
}

HostResult<std::vector<userbase::MessageRow>> BbsDatabase::ListMessages(const std::optional<std::string>& recipient) {
    return userbase::FailureCaught([&] { return MessagesTo(recipient); });
}

std::vector<userbase::MessageRow> BbsDatabase::MessagesTo(const std::optional<std::string>& recipient) {
    // Without a recipient the WHERE is left out and every message is listed. The ids grow with
    // each insert, so ordering by them gives the order of saving.
    Statement query(db_,
                    "SELECT " + userbase::ColumnNames(userbase::kMessages) + " FROM messages" +
                        (recipient ? " WHERE recipient = ?1 COLLATE NOCASE" : "") + " ORDER BY id",
                    path_.string());
    if (recipient) query.Bind(1, *recipient);
    std::vector<userbase::MessageRow> messages;
    while (query.Step()) {
        userbase::MessageRow message;
        message.id = query.Integer(0);
        message.sender = query.Text(2);
        message.recipient = query.Text(3);
        message.subject = query.Text(4);
        // Read as bytes because WriteRunChanges stores the body as a blob; its length counts, and
        // zero bytes inside it survive.
        message.body = query.Bytes(5);
        message.postedAt = query.Text(7);
        messages.push_back(
            userbase::CheckedMessageRow(std::move(message), {IntegerColumn(query, 1), IntegerColumn(query, 6)}).OrThrow());
    }
    return messages;
}

HostStatus BbsDatabase::AddCaller(const NewCaller& caller) {
    return userbase::FailureCaught([&] {
        // A plain INSERT, so a name already present in the same spelling breaks the primary key
        // and fails. A name that differs only in case does not; a caller who wants to refuse that
        // asks CallerExists first.
        Statement insert(db_, userbase::InsertStatement(userbase::kUsers, SqlitePlaceholder), path_.string());
        InsertCaller(insert, caller);
    });
}

HostStatus BbsDatabase::AddLimit(const NewLimit& limit) {
    return userbase::FailureCaught([&] {
        Statement insert(db_, userbase::InsertStatement(userbase::kLimits, SqlitePlaceholder), path_.string());
        InsertLimit(insert, limit);
    });
}

HostResult<std::vector<std::int64_t>> BbsDatabase::ListLimitPositions() {
    return userbase::FailureCaught([&] {
        // Reads the positions alone and checks no other column, so rows that LoadLimitRows would
        // refuse are listed too.
        Statement query(db_, "SELECT position FROM limits ORDER BY position", path_.string());
        std::vector<std::int64_t> positions;
        while (query.Step()) positions.push_back(query.Integer(0));
        return positions;
    });
}

HostStatus BbsDatabase::ImportRows(const ImportedRows& rows, bool replace) {
    return userbase::FailureCaught([&]() -> HostStatus {
        const std::string where = path_.string() + ": ";
        // One transaction for callers and limits together: whichever row fails, nothing of the
        // import stays.
        HostResult<SqliteTransaction> importing = SqliteTransaction::Begin(db_, SqliteTransaction::Lock::kImmediate, where);
        if (!importing) return importing.Error();
        // Decides what a key that is already there means. If "Ann" exists and the import brings
        // "Ann" and "Bob", an upsert overwrites "Ann" and adds "Bob", while a plain insert fails
        // at "Ann" and "Bob" is not kept either. Rows that the import does not name stay as they
        // are in both cases.
        const auto statement = [&](const userbase::Table& table) {
            return replace ? userbase::UpsertStatement(table, SqlitePlaceholder) : userbase::InsertStatement(table, SqlitePlaceholder);
        };
        // Prepared once and used for every row, which works because InsertCaller resets it after
        // each step.
        Statement callers(db_, statement(userbase::kUsers), path_.string());
        for (const NewCaller& caller : rows.callers) InsertCaller(callers, caller);
        Statement limits(db_, statement(userbase::kLimits), path_.string());
        for (const NewLimit& limit : rows.limits) InsertLimit(limits, limit);
        return importing->Commit(where);
    });
}

HostResult<std::unique_ptr<userbase::CallerScan>> BbsDatabase::ScanCallers() { return SqliteCallerScan::Begin(*this); }

}  // namespace tolvane::host::userbase_sqlite
