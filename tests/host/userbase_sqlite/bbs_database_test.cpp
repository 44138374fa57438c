// bbs.db: finding a caller, saving a run's changes, and the lookup indexes.
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "host/base/host_error.h"
#include "host/userbase_sqlite/bbs_database.h"

namespace {

namespace fs = std::filesystem;
using tolvane::host::HostError;
using tolvane::host::userbase_sqlite::BbsDatabase;
using tolvane::host::userbase::MessageRow;
using tolvane::host::userbase::RunChanges;
using Access = BbsDatabase::Access;

// Drives BbsDatabase against a real bbs.db in a temporary directory made anew by the fixture, with
// one caller and one limit in it. Tests open the file through the class, change or inspect it
// through short-lived raw SQLite connections that stand for other nodes, and compare what each
// side sees. An older bbs.db is had by dropping the lookup indexes named here, and opening it for
// writing adds them again. For the query plans a StatementRecorder must be listening before the
// BbsDatabase is opened; the SQL it gathers is then explained by QueryPlan on a connection of its
// own.
const std::vector<std::string> kLookupIndexes = {"users_name_nocase", "messages_recipient_nocase"};

// The schema word for word as every bbs.db made so far holds it: one made
// now must mean the same, and one made then must serve as it is.
constexpr const char* kEarlierSchema = R"sql(
CREATE TABLE users(name TEXT PRIMARY KEY, security_level INTEGER NOT NULL,
      num_downloads INTEGER NOT NULL DEFAULT 0, kb_downloaded INTEGER NOT NULL DEFAULT 0,
      num_uploads INTEGER NOT NULL DEFAULT 0, kb_uploaded INTEGER NOT NULL DEFAULT 0,
      minutes_left INTEGER NOT NULL DEFAULT 0);
CREATE TABLE limits(position INTEGER PRIMARY KEY, level INTEGER NOT NULL, time_limit INTEGER NOT NULL,
       free_download_kb INTEGER NOT NULL, ratio_percent INTEGER NOT NULL);
CREATE TABLE messages(id INTEGER PRIMARY KEY AUTOINCREMENT, area INTEGER NOT NULL, sender TEXT NOT NULL,
         recipient TEXT NOT NULL, subject TEXT NOT NULL, body BLOB NOT NULL,
         flags INTEGER NOT NULL, posted_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS users_name_nocase ON users(name COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS messages_recipient_nocase ON messages(recipient COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS level_changes(id INTEGER PRIMARY KEY AUTOINCREMENT, user_name TEXT NOT NULL,
      node INTEGER NOT NULL, changed_at TEXT NOT NULL, old_level INTEGER NOT NULL,
      new_level INTEGER NOT NULL, minutes_before INTEGER NOT NULL, minutes_after INTEGER NOT NULL,
      num_downloads INTEGER NOT NULL, kb_downloaded INTEGER NOT NULL, num_uploads INTEGER NOT NULL,
      kb_uploaded INTEGER NOT NULL, ratio TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS level_changes_by_user ON level_changes(user_name COLLATE NOCASE, id);
)sql";

// Every table and index of a bbs.db in the order they were made, each the
// statement SQLite makes it from, with the blanks between words as one space.
std::string SchemaOf(const fs::path& path) {
    // Opened read-only, so that a wrong path is reported by the prepare below instead of leaving a
    // new empty file behind.
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    std::string schema;
    // An index that SQLite makes itself, such as the one behind the text primary key of users, has
    // a null sql. Without coalesce the whole joined string would be null, and the loop below would
    // read through a null pointer.
    const char* query = "SELECT type || ' ' || name || ': ' || coalesce(sql, '') FROM sqlite_schema ORDER BY rowid";
    if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) != SQLITE_OK)
        ADD_FAILURE() << "cannot read the schema of " << path << ": " << sqlite3_errmsg(db);
    // After a failed prepare the statement is still null: the failure is already noted, the loop
    // is skipped and the schema comes back empty.
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
        bool blank = false;
        for (const char* c = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)); *c != '\0'; ++c) {
            const bool space = *c == ' ' || *c == '\n';
            // Blanks are only remembered, and one space is written when the next other character
            // comes. So "NULL,\n      num_downloads" becomes "NULL, num_downloads", and blanks at
            // the end of a statement vanish. Two schemas that differ only in how their lines are
            // broken compare equal.
            if (!space && blank) schema += ' ';
            if (!space) schema += *c;
            blank = space;
        }
        schema += '\n';
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return schema;
}

// Compared before and after an open to show that nothing was written. The bytes tell more than the
// rows do: a touched header or an index made anew would leave AllRows the same.
std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The SQL of every statement run on the connections opened while a recorder
// is listening, so that a test sees what the host's own queries are.
class StatementRecorder {
public:
    // The registration holds for the whole process: SQLite calls TraceConnection for each
    // connection opened from here on, whoever opens it. The set is cleared first because it
    // outlives the recorder before this one. The cast is needed because SQLite takes the entry
    // point as a function without parameters.
    StatementRecorder() {
        Recorded().clear();
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&TraceConnection));
    }
    // Cancelling again after StopListening does nothing, so a test may stop early and still leave
    // the end to the destructor. Without it, connections of later tests would be traced too.
    ~StatementRecorder() { StopListening(); }
    // A copy's destructor would end the registration while the first recorder still counts on it.
    StatementRecorder(const StatementRecorder&) = delete;
    StatementRecorder& operator=(const StatementRecorder&) = delete;

    // Connections opened from now on are not traced; those opened before still are.
    void StopListening() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&TraceConnection)); }
    // SQLite calls back plain functions with no object at hand, so the statements are kept in a
    // static that all recorders share. Being a set, it holds a statement run many times once. It
    // stays readable after listening has stopped, until the next recorder clears it.
    static std::set<std::string>& Recorded() {
        static std::set<std::string> statements;
        return statements;
    }

private:
    // For a statement event the third argument is the prepared statement itself. sqlite3_sql gives
    // its text with the parameters still as placeholders, so each text can be prepared again as it
    // stands. A null text is passed over, since no string can be made from it.
    static int RecordStatement(unsigned, void*, void* statement, void*) {
        if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement))) Recorded().insert(sql);
        return 0;
    }
    // Runs inside the opening of the connection, so the statements that BbsDatabase::Open makes
    // afterwards are recorded as well. Any result but SQLITE_OK would make that opening fail.
    static int TraceConnection(sqlite3* db, const char**, const sqlite3_api_routines*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &RecordStatement, nullptr);
        return SQLITE_OK;
    }
};

// Each test has a directory of its own, so no rows pass from one test to another. The helpers open
// and close a connection on each call: they see what has been committed, not what a BbsDatabase
// has pending, and hold no lock between calls.
class BbsDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tolvane-db-XXXXXX").string();
        // mkdtemp writes the real name over the X's in the buffer it is given, so the pattern must
        // be a writable string and is a usable path only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        BbsDatabase created = BbsDatabase::Create(Path()).OrThrow();
        // Later tests reckon from these figures: 45 is the start of the sums of minutes, and 20 is
        // the level that a lowering to 19 starts from.
        ASSERT_TRUE(created.AddCaller({.name = "Sam Sample",
                                       .securityLevel = 20,
                                       .numDownloads = 30,
                                       .kbDownloaded = 1500,
                                       .numUploads = 4,
                                       .kbUploaded = 200,
                                       .minutesLeft = 45}));
        ASSERT_TRUE(
            created.AddLimit({.position = 1, .level = 20, .timeLimit = 50, .freeDownloadKb = 100, .ratioPercent = 20}));
    }
    // Removes the whole directory, and so also any journal or log file beside bbs.db. Some tests
    // call this and then SetUp themselves, to begin a loop's next round with a new file.
    void TearDown() override { fs::remove_all(dir_); }

    fs::path Path() const { return dir_ / "bbs.db"; }

    // The bbs.db as made before it had its lookup indexes.
    void RemoveLookupIndexes() {
        // There is no IF EXISTS, so both indexes must be present: a second call without an open
        // for writing in between fails the test.
        for (const std::string& index : kLookupIndexes) ExecuteElsewhere("DROP INDEX " + index);
    }

    // Asks the schema table directly, as a check independent of MissingIndexes. The names come in
    // the order of kLookupIndexes, so the result can be compared with that list. The type is part
    // of the question because one test makes a table with an index's name.
    std::vector<std::string> IndexesPresent() {
        std::vector<std::string> present;
        for (const std::string& index : kLookupIndexes)
            if (QueryInteger("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = '" + index + "'") == 1)
                present.push_back(index);
        return present;
    }

    // Every row of every table, in a fixed order.
    std::string AllRows() {
        std::string rows;
        // quote() turns each value into an SQL literal. A body with a NUL byte becomes hex digits
        // and so is not cut short when read as a C string, and a null column becomes the word NULL
        // instead of making the whole joined row null. The fixed order makes the texts of two
        // calls comparable.
        for (const char* query : {"SELECT quote(name) || quote(security_level) || quote(num_downloads) || "
                                  "quote(kb_downloaded) || quote(num_uploads) || quote(kb_uploaded) || "
                                  "quote(minutes_left) FROM users ORDER BY name",
                                  "SELECT quote(position) || quote(level) || quote(time_limit) || "
                                  "quote(free_download_kb) || quote(ratio_percent) FROM limits ORDER BY position",
                                  "SELECT quote(id) || quote(area) || quote(sender) || quote(recipient) || "
                                  "quote(subject) || quote(body) || quote(flags) || quote(posted_at) "
                                  "FROM messages ORDER BY id"}) {
            sqlite3* db = nullptr;
            sqlite3_open(Path().c_str(), &db);
            sqlite3_stmt* statement = nullptr;
            // A query that cannot be read would make two broken bbs.db files look alike.
            if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) != SQLITE_OK) {
                ADD_FAILURE() << "cannot read the rows: " << sqlite3_errmsg(db) << "\n  " << query;
                rows += std::string("cannot read: ") + sqlite3_errmsg(db) + "\n";
            }
            // Starting from SQLITE_DONE keeps a query that could not be prepared, already reported
            // above, from being reported a second time below.
            int step = SQLITE_DONE;
            while (statement != nullptr && (step = sqlite3_step(statement)) == SQLITE_ROW)
                rows += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)) + std::string("\n");
            if (step != SQLITE_DONE) ADD_FAILURE() << "reading the rows failed: " << sqlite3_errmsg(db);
            sqlite3_finalize(statement);
            sqlite3_close(db);
            // Ends each table's part, so that the same rows divided differently between the tables
            // give a different text.
            rows += "--\n";
        }
        return rows;
    }

    // The details of the plan SQLite makes for `sql`, one per step.
    std::vector<std::string> QueryPlan(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open(Path().c_str(), &db);
        sqlite3_stmt* statement = nullptr;
        std::vector<std::string> details;
        // EXPLAIN QUERY PLAN only plans the statement and does not run it, so a recorded UPDATE or
        // INSERT can be given here without changing a row. Its parameters need no values.
        if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &statement, nullptr) != SQLITE_OK)
            details.push_back(std::string("cannot explain: ") + sqlite3_errmsg(db));
        // Column 3 holds the readable detail of a step, such as "SEARCH users USING INDEX
        // users_name_nocase (name=?)". The columns before it only place the step in the plan's
        // tree.
        while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW)
            details.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)));
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return details;
    }

    // Another node's connection.
    void ExecuteElsewhere(const std::string& sql) {
        // No busy timeout is set on this connection, so a write fails at once while another
        // connection holds a lock against it. Tests use that to show that a lock has been given
        // back. The text may hold several statements with semicolons between them.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    std::int64_t QueryInteger(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open(Path().c_str(), &db);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
        // Gives the first column of the first row. A query that cannot be prepared leaves a null
        // statement, whose step is not SQLITE_ROW, so it ends in the same -999 as a query without
        // rows; no test expects that value.
        const std::int64_t value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -999;
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return value;
    }

    // The changes of a run that lowers its caller: the level is the new value itself, while the
    // minutes are a difference to be added. Static, so that lambdas without a capture can call it.
    static RunChanges LoweringOf(const std::string& name) {
        RunChanges changes;
        changes.callerName = name;
        changes.securityLevel = 19;
        changes.minutesDelta = 17;
        MessageRow message;
        message.area = 1;
        message.sender = "TOLVANE";
        message.recipient = name;
        message.subject = "You exceeded your Ratio";
        // The length is given because the string would otherwise end at the NUL, after 4 bytes: 4
        // for "body", 1 for the NUL, 10 for "with a NUL" and 1 for the last byte make 16.
        message.body = std::string("body\0with a NUL\x1A", 16);
        message.flags = 1;
        message.postedAt = "2024-01-01T00:00:00Z";
        changes.messages.push_back(message);
        return changes;
    }

    fs::path dir_;
};

// An exact name is tried against all the names that fit without case: it wins where it exists, one
// inexact match is taken, and two are refused rather than one being picked. The name that comes
// back is the stored spelling, not the one asked for.
TEST_F(BbsDatabaseTest, FindsTheCallerWithAsciiLettersWithoutCase) {
    BbsDatabase database = BbsDatabase::Open(Path()).OrThrow();
    const auto caller = database.FindCaller("sAM sAMPLE").OrThrow();
    ASSERT_TRUE(caller);
    EXPECT_EQ(caller->name, "Sam Sample");
    EXPECT_EQ(caller->values.kbDownloaded, 1500u);
    EXPECT_EQ(caller->minutesLeft, 45);
    EXPECT_FALSE(database.FindCaller("Sam").OrThrow());

    // 'SAM SAMPLE' can stand beside 'Sam Sample' because the primary key compares byte for byte.
    // That is what makes an ambiguous lookup possible at all.
    ExecuteElsewhere("INSERT INTO users(name, security_level) VALUES('Ärger', 5), ('SAM SAMPLE', 7)");
    EXPECT_FALSE(database.FindCaller("ärger").OrThrow()) << "only ASCII letters compare without case";
    EXPECT_EQ(database.FindCaller("SAM SAMPLE").OrThrow()->values.securityLevel, 7) << "an exact name picks its row";
    EXPECT_EQ(database.FindCaller("sam sample").Error().reason,
              "the name \"sam sample\" matches several callers; give it exactly")
        << "an inexact name matching two rows is ambiguous";
}

TEST_F(BbsDatabaseTest, SavesMinutesAsAChangeOnTopOfOtherNodes) {
    BbsDatabase database = BbsDatabase::Open(Path()).OrThrow();
    const auto caller = database.FindCaller("Sam Sample").OrThrow();
    ASSERT_TRUE(caller);
    // Another node's run ends while this one is still going.
    ExecuteElsewhere("UPDATE users SET minutes_left = minutes_left + 5");
    ASSERT_TRUE(database.SaveRunChanges(LoweringOf(caller->name)));
    // The difference is added to the row as it is at the save: 45 + 5 = 50, then 17 more gives 67.
    // Writing back the 45 read earlier plus 17 would give 62 and lose the other node's 5 minutes.
    // The level is not summed but set.
    EXPECT_EQ(QueryInteger("SELECT minutes_left FROM users"), 45 + 5 + 17);
    EXPECT_EQ(QueryInteger("SELECT security_level FROM users"), 19);
    // For a TEXT value length() stops at the first NUL and would give 4 here. Getting 16 shows
    // that the body was bound as a blob with its full length.
    EXPECT_EQ(QueryInteger("SELECT length(body) FROM messages"), 16) << "the body is kept byte for byte";
    const auto listed = database.ListMessages(std::string("sam SAMPLE")).OrThrow();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].body, LoweringOf("x").messages[0].body);
}

// A door with a host adapter says, after the save, what became of the change
// in the host: kept beside the history row it belongs to, in a table made
// with its first row, which the history's readers never need.
TEST_F(BbsDatabaseTest, KeepsWhatBecameOfASavedChangeInTheDoorsHost) {
    using HostOutcome = tolvane::host::userbase::LevelChangeRow::HostOutcome;
    BbsDatabase database = BbsDatabase::Open(Path()).OrThrow();
    // Adds a history row to the lowering, which LoweringOf leaves out. The time is the one thing
    // that differs between the two saves below.
    const auto lowering = [](const char* when) {
        RunChanges changes = LoweringOf("Sam Sample");
        changes.levelChange = tolvane::host::userbase::LevelChangeRow{};
        changes.levelChange->userName = "Sam Sample";
        changes.levelChange->changedAt = when;
        changes.levelChange->oldLevel = 20;
        changes.levelChange->newLevel = 19;
        changes.levelChange->ratio = "both";
        return changes;
    };
    // A save without a levelChange writes no history row, so there is no id to hang an outcome on,
    // even though the save itself succeeds.
    RunChanges minutesOnly;
    minutesOnly.callerName = "Sam Sample";
    minutesOnly.minutesDelta = 1;
    ASSERT_TRUE(database.SaveRunChanges(minutesOnly));
    EXPECT_FALSE(database.SavedLevelChangeId()) << "no history row was written";

    ASSERT_TRUE(database.SaveRunChanges(lowering("2026-01-01T00:00:00Z")));
    const std::optional<std::int64_t> first = database.SavedLevelChangeId();
    ASSERT_TRUE(first);
    EXPECT_EQ(database.ListLevelChanges(std::nullopt, std::nullopt).OrThrow().front().host, std::nullopt)
        << "a bbs.db without the table reads as ever";
    EXPECT_EQ(QueryInteger("SELECT count(*) FROM sqlite_master WHERE name = 'level_change_hosts'"), 0);

    // Puts the level back, so that the second lowering again goes from 20 to 19 as its history row
    // says.
    ExecuteElsewhere("UPDATE users SET security_level = 20");
    ASSERT_TRUE(database.SaveRunChanges(lowering("2026-01-02T00:00:00Z")));
    const std::optional<std::int64_t> second = database.SavedLevelChangeId();
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    // Both outcomes are recorded after both saves, the older change first. So an outcome must go
    // to the row whose id is given, not to the row saved last.
    ASSERT_TRUE(database.RecordHostOutcome(*first, HostOutcome{"WWIV user 2", true, "SL 20 -> 19 written"}));
    ASSERT_TRUE(database.RecordHostOutcome(*second, HostOutcome{"WWIV user 2", false, "user 2 changed while the door ran"}));
    // The refused repeat must also leave the first outcome as it was: the history read below still
    // has changed as false and the earlier note for this row.
    EXPECT_FALSE(database.RecordHostOutcome(*second, HostOutcome{"WWIV user 2", true, "again"}))
        << "one outcome per change";

    // Read through a second, read-only connection, so the outcomes are seen as committed and not
    // merely remembered by the object that wrote them. The list runs oldest first, which the
    // indexes below count on.
    const auto history = BbsDatabase::Open(Path(), Access::kReadOnly).OrThrow().ListLevelChanges(std::nullopt, std::nullopt).OrThrow();
    ASSERT_EQ(history.size(), 2u);
    ASSERT_TRUE(history[0].host);
    EXPECT_EQ(history[0].host->host, "WWIV user 2");
    EXPECT_TRUE(history[0].host->changed);
    EXPECT_EQ(history[0].host->note, "SL 20 -> 19 written");
    ASSERT_TRUE(history[1].host);
    EXPECT_FALSE(history[1].host->changed);
    EXPECT_EQ(history[1].host->note, "user 2 changed while the door ran");
    EXPECT_EQ(history[1].newLevel, 19);
}

TEST_F(BbsDatabaseTest, MinutesStayWithinTheirField) {
    BbsDatabase database = BbsDatabase::Open(Path()).OrThrow();
    ExecuteElsewhere("UPDATE users SET minutes_left = 32760");
    RunChanges changes;
    changes.callerName = "Sam Sample";
    changes.minutesDelta = 17;
    // 32760 + 17 is 32777, more than a signed 16-bit number holds. The save still succeeds and
    // leaves the minutes at the top of the range, 32767, instead of failing or wrapping round to a
    // negative number.
    ASSERT_TRUE(database.SaveRunChanges(changes));
    EXPECT_EQ(QueryInteger("SELECT minutes_left FROM users"), 32767);
}

TEST_F(BbsDatabaseTest, WritesNothingWhenTheCallerIsGone) {
    BbsDatabase database = BbsDatabase::Open(Path()).OrThrow();
    // The row goes after the open, so the save has to notice it by itself. The message belongs to
    // the same transaction as the change to users, and must not stay behind without it.
    ExecuteElsewhere("DELETE FROM users");
    EXPECT_EQ(database.SaveRunChanges(LoweringOf("Sam Sample")).Error().reason,
              Path().string() + ": the users row \"Sam Sample\" is gone");
    EXPECT_EQ(QueryInteger("SELECT count(*) FROM messages"), 0) << "the message went with the rolled-back change";
}

// A transaction left without a commit gives its lock back and keeps none of
// its rows; one that commits keeps them.
TEST_F(BbsDatabaseTest, TransactionRollsBackUnlessCommitted) {
    using tolvane::host::userbase_sqlite::SqliteTransaction;
    BbsDatabase database = BbsDatabase::Open(Path()).OrThrow();
    // Inserts on the database's own connection, since that is the one the transaction is open on.
    // ExecuteElsewhere would run into the write lock instead.
    const auto insert = [&](const char* name) {
        const std::string sql = std::string("INSERT INTO users(name, security_level) VALUES('") + name + "', 1)";
        ASSERT_EQ(sqlite3_exec(database.Connection(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    };
    {
        // kImmediate takes the write lock at BEGIN rather than at the first write. The object is
        // left without Commit at the closing brace, and its destructor has to roll the insert
        // back.
        const auto writing = SqliteTransaction::Begin(database.Connection(), SqliteTransaction::Lock::kImmediate, "");
        ASSERT_TRUE(writing);
        insert("Left");
    }
    // SQLite's autocommit flag is 1 exactly when no transaction is open on the connection.
    EXPECT_EQ(sqlite3_get_autocommit(database.Connection()), 1) << "the transaction is still open";
    ExecuteElsewhere("UPDATE users SET minutes_left = 1");  // fails while the write lock is held
    {
        auto writing = SqliteTransaction::Begin(database.Connection(), SqliteTransaction::Lock::kImmediate, "");
        ASSERT_TRUE(writing);
        insert("Kept");
        ASSERT_TRUE(writing->Commit(""));
    }
    EXPECT_EQ(QueryInteger("SELECT count(*) FROM users WHERE name = 'Left'"), 0);
    EXPECT_EQ(QueryInteger("SELECT count(*) FROM users WHERE name = 'Kept'"), 1);

    const auto reading = SqliteTransaction::Begin(database.Connection(), SqliteTransaction::Lock::kDeferred, "");
    ASSERT_TRUE(reading);
    // SQLite does not nest BEGIN, so this one must fail while reading is still alive. The last
    // argument is put before SQLite's own message in the error.
    const auto nested = SqliteTransaction::Begin(database.Connection(), SqliteTransaction::Lock::kDeferred, "begin: ");
    ASSERT_FALSE(nested) << "a transaction began inside another";
    EXPECT_EQ(nested.Error().reason, "begin: cannot start a transaction within a transaction");
    // A Begin that failed owns no transaction. If it rolled back on its way out, it would end the
    // one that reading still holds.
    EXPECT_EQ(sqlite3_get_autocommit(database.Connection()), 0) << "a failed BEGIN ended the open transaction";
}

TEST_F(BbsDatabaseTest, MakesTheSchemaEveryEarlierBbsDatabaseHas) {
    const fs::path earlier = dir_ / "earlier.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(earlier.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, kEarlierSchema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    const std::string schema = SchemaOf(earlier);
    // Shows first that the text really holds a schema with its blanks evened out. Two reads that
    // both came back empty would be equal as well.
    ASSERT_NE(schema.find("table level_changes: CREATE TABLE level_changes(id INTEGER PRIMARY KEY AUTOINCREMENT, "
                          "user_name TEXT NOT NULL, node INTEGER NOT NULL,"),
              std::string::npos)
        << schema;
    EXPECT_EQ(SchemaOf(Path()), schema);

    // This file has every index already, so an open for writing has nothing to add. The block
    // below closes the connection before the bytes are read again.
    const std::string fileBefore = FileBytes(earlier);
    {
        BbsDatabase database = BbsDatabase::Open(earlier).OrThrow();
        EXPECT_TRUE(database.MissingIndexes().OrThrow().empty());
        EXPECT_FALSE(database.IndexProblem());
        EXPECT_TRUE(database.HasLevelChanges().OrThrow());
    }
    EXPECT_EQ(FileBytes(earlier), fileBefore) << "an open changed an earlier bbs.db that lacked nothing";
}

TEST_F(BbsDatabaseTest, RefusesAFileThatIsNoBbsDatabase) {
    ExecuteElsewhere("DROP TABLE messages");
    EXPECT_EQ(BbsDatabase::Open(Path()).Error().reason, Path().string() + ": no table messages");
    // Only the start of the message is compared, since the rest is SQLite's own wording for a file
    // that it cannot open.
    const auto missing = BbsDatabase::Open(dir_ / "missing.db");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.Error().reason.starts_with((dir_ / "missing.db").string() + ": cannot open: "))
        << missing.Error().reason;
    EXPECT_FALSE(fs::exists(dir_ / "missing.db")) << "opening must not create a database";
}

TEST_F(BbsDatabaseTest, ChecksEveryTableAndColumnAtOpen) {
    // A missing table or column is refused by name, while a column too many is let pass. Table
    // names count without case, as in SQL, so LIMITS will do for limits. That rename goes by way
    // of x because SQLite takes a new name differing only in case as already in use.
    const struct {
        const char* change;
        const char* refusal;  // nullptr: opens
    } cases[] = {
        {"DROP TABLE limits", "no table limits"},
        {"ALTER TABLE users DROP COLUMN minutes_left", "table users has no column minutes_left"},
        {"ALTER TABLE messages RENAME COLUMN posted_at TO posted", "table messages has no column posted_at"},
        {"ALTER TABLE limits RENAME TO x; ALTER TABLE x RENAME TO LIMITS", nullptr},
        {"ALTER TABLE users ADD COLUMN note TEXT", nullptr},
    };
    for (const auto& c : cases) {
        // Each case starts from a new file without the fixture's rows, so that the change before
        // it has no part in the result.
        fs::remove(Path());
        ASSERT_TRUE(BbsDatabase::Create(Path()));
        ExecuteElsewhere(c.change);
        const auto opened = BbsDatabase::Open(Path());
        if (opened) {
            EXPECT_EQ(c.refusal, nullptr) << c.change << " was not refused";
        } else {
            // A refusal where none was expected must end the test here, because the next line
            // would build a string from a null pointer.
            ASSERT_NE(c.refusal, nullptr) << c.change << ": " << opened.Error().reason;
            EXPECT_EQ(opened.Error().reason, Path().string() + ": " + c.refusal);
        }
    }
}

// The lookups give what they gave before the indexes, on a bbs.db made with
// them, on one made before them and given them at its first open, and on one
// made before them that is only read.
TEST_F(BbsDatabaseTest, NameRuleHoldsWithAndWithoutTheIndexes) {
    const struct {
        const char* origin;
        bool madeBeforeTheIndexes;
        Access access;
    } origins[] = {
        {"made with the indexes", false, Access::kReadWrite},
        {"made before the indexes, opened to run", true, Access::kReadWrite},
        {"made before the indexes, only read", true, Access::kReadOnly},
    };
    // The rows are Sam Sample, SAM SAMPLE, Bo Solo and Ärger. "sam sample" equals neither Sam
    // exactly and fits both, so it is refused; "bO sOLO" fits one row. A part of a name or a blank
    // after it finds nothing, and "ärger" misses because NOCASE folds only the letters A to Z.
    const struct {
        const char* given;
        const char* found;  // nullptr: no caller; "!": refused as ambiguous
    } lookups[] = {
        {"Sam Sample", "Sam Sample"},  {"SAM SAMPLE", "SAM SAMPLE"}, {"sam sample", "!"},
        {"Bo Solo", "Bo Solo"},        {"bO sOLO", "Bo Solo"},       {"Bo", nullptr},
        {"Bo Solo ", nullptr},         {"ärger", nullptr},           {"Ärger", "Ärger"},
    };
    for (const auto& origin : origins) {
        SCOPED_TRACE(origin.origin);
        // Run by hand to give each origin a new bbs.db; the rows added below would otherwise clash
        // with those of the round before.
        TearDown();
        SetUp();
        ExecuteElsewhere(
            "INSERT INTO users(name, security_level) VALUES('SAM SAMPLE', 7), ('Bo Solo', 8), ('Ärger', 9);"
            "INSERT INTO messages(area, sender, recipient, subject, body, flags, posted_at) VALUES"
            "(1, 'TOLVANE', 'Bo Solo', 'one', x'00', 1, 't'), (1, 'TOLVANE', 'SAM SAMPLE', 'two', x'00', 1, 't'),"
            "(1, 'TOLVANE', 'bo solo', 'three', x'00', 1, 't')");
        // The indexes go after the rows are in and before the open. An open for writing then has
        // to build them from existing rows, while the read-only open has to answer without them.
        if (origin.madeBeforeTheIndexes) RemoveLookupIndexes();
        BbsDatabase database = BbsDatabase::Open(Path(), origin.access).OrThrow();
        for (const auto& lookup : lookups) {
            SCOPED_TRACE(lookup.given);
            // The ambiguous case is handled first, since OrThrow on its error would end the test
            // instead of comparing the reason.
            if (lookup.found != nullptr && std::string(lookup.found) == "!") {
                EXPECT_EQ(database.FindCaller(lookup.given).Error().reason,
                          "the name \"" + std::string(lookup.given) + "\" matches several callers; give it exactly");
                continue;
            }
            const auto caller = database.FindCaller(lookup.given).OrThrow();
            ASSERT_EQ(caller.has_value(), lookup.found != nullptr);
            if (caller) {
                EXPECT_EQ(caller->name, lookup.found);
            }
        }
        std::vector<std::string> subjects;
        for (const MessageRow& message : database.ListMessages(std::string("BO SOLO")).OrThrow())
            subjects.push_back(message.subject);
        EXPECT_EQ(subjects, (std::vector<std::string>{"one", "three"})) << "oldest first, letters without case";
        EXPECT_EQ(database.ListMessages(std::string("Bo")).OrThrow().size(), 0u);
    }
}

TEST_F(BbsDatabaseTest, OldDatabaseGetsItsIndexesOnceAndLosesNothing) {
    {
        BbsDatabase database = BbsDatabase::Open(Path()).OrThrow();
        // Puts a row into messages, so that all three tables read by AllRows have something to
        // lose. The block closes the connection before the file is changed and its bytes are
        // taken.
        ASSERT_TRUE(database.SaveRunChanges(LoweringOf("Sam Sample")));
    }
    ExecuteElsewhere("INSERT INTO users(name, security_level, minutes_left) VALUES('Ann Upload', 19, -3)");
    RemoveLookupIndexes();
    const std::string rows = AllRows();
    const std::string fileBefore = FileBytes(Path());

    {
        BbsDatabase readOnly = BbsDatabase::Open(Path(), Access::kReadOnly).OrThrow();
        // Without write access the indexes are reported as missing, but not as a problem: none was
        // tried and none failed.
        EXPECT_EQ(readOnly.MissingIndexes().OrThrow(), kLookupIndexes);
        EXPECT_FALSE(readOnly.IndexProblem());
    }
    EXPECT_EQ(FileBytes(Path()), fileBefore) << "a read-only open wrote to the bbs.db";

    {
        BbsDatabase database = BbsDatabase::Open(Path()).OrThrow();
        EXPECT_TRUE(database.MissingIndexes().OrThrow().empty());
        EXPECT_FALSE(database.IndexProblem());
    }
    EXPECT_EQ(IndexesPresent(), kLookupIndexes);
    // The rows are compared and not the bytes, since adding two indexes does change the file.
    EXPECT_EQ(AllRows(), rows);

    const std::string fileWithIndexes = FileBytes(Path());
    ASSERT_TRUE(BbsDatabase::Open(Path()));
    EXPECT_EQ(FileBytes(Path()), fileWithIndexes) << "the indexes were added again";
}

TEST_F(BbsDatabaseTest, StillRunsWhenTheIndexesCannotBeAdded) {
    RemoveLookupIndexes();
    // A table in the way of the second index fails the transaction that adds both.
    ExecuteElsewhere("CREATE TABLE messages_recipient_nocase(x)");
    const std::string rows = AllRows();
    BbsDatabase database = BbsDatabase::Open(Path()).OrThrow();
    // Tables and indexes share one set of names in SQLite, so the second CREATE INDEX fails in
    // spite of its IF NOT EXISTS. The open still succeeds, and the reason is kept for the caller
    // to ask for.
    ASSERT_TRUE(database.IndexProblem());
    EXPECT_NE(database.IndexProblem()->find("messages_recipient_nocase"), std::string::npos) << *database.IndexProblem();
    EXPECT_EQ(database.MissingIndexes().OrThrow(), kLookupIndexes) << "the indexes come in one transaction or not at all";
    EXPECT_TRUE(IndexesPresent().empty());
    // Without the indexes a lookup gives the same answer, just by reading more of the table, so a
    // run can go on.
    ASSERT_TRUE(database.FindCaller("sam sample").OrThrow());
    ASSERT_TRUE(database.SaveRunChanges(LoweringOf("Sam Sample")));
    EXPECT_EQ(QueryInteger("SELECT security_level FROM users"), 19);
    EXPECT_NE(AllRows(), rows);
}

// A scan reads ahead of its caller in batches: every row still comes once,
// in table order, with its own figures and refusal, however many batches it
// takes; and a scan left after a few rows ends its read there, so that a
// node may write at once.
TEST_F(BbsDatabaseTest, AScanGivesEveryRowInOrderAndEndsItsReadWhereverItIsLeft) {
    constexpr int kRows = 5000;
    // Every row has figures that follow from its number: row 3001 has i % 60 = 1 download and 3001
    // KB. That row alone gets 99999 minutes, beyond the 32767 that the field holds, so it is the
    // one to be refused.
    ExecuteElsewhere("DELETE FROM users; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(kRows) +
                     ") INSERT INTO users SELECT printf('Caller %05d', i), 20, i % 60, i, 0, 0, "
                     "CASE i WHEN 3001 THEN 99999 ELSE 30 END FROM n");
    BbsDatabase database = BbsDatabase::Open(Path(), Access::kReadOnly).OrThrow();
    {
        auto scan = database.ScanCallers().OrThrow();
        // One object is filled again for each row. The check for row 3002 therefore also shows
        // that the refusal of row 3001 does not stick to it.
        tolvane::host::userbase::ScannedCaller caller;
        int rows = 0;
        while (scan->Next(caller).OrThrow()) {
            ++rows;
            char expected[32];
            std::snprintf(expected, sizeof expected, "Caller %05d", rows);
            ASSERT_EQ(caller.name, expected);
            ASSERT_EQ(caller.refusal.has_value(), rows == 3001) << caller.name;
            if (!caller.refusal) {
                ASSERT_EQ(caller.values.numDownloads, static_cast<std::uint32_t>(rows % 60)) << caller.name;
                ASSERT_EQ(caller.values.kbDownloaded, static_cast<std::uint32_t>(rows)) << caller.name;
            }
        }
        EXPECT_EQ(rows, kRows);
        // Asking again past the end must go on giving the end, neither an error nor a row from an
        // old batch.
        EXPECT_FALSE(scan->Next(caller).OrThrow()) << "a row after the last";
        ASSERT_TRUE(scan->Finish());
    }
    auto scan = database.ScanCallers().OrThrow();
    tolvane::host::userbase::ScannedCaller caller;
    for (int row = 0; row < 3; ++row) ASSERT_TRUE(scan->Next(caller).OrThrow());
    // The scan object is still alive when the write below is tried. So it is Finish, not the
    // destructor, that has to end the read; a read lock still held would make that write fail at
    // once.
    ASSERT_TRUE(scan->Finish());
    ExecuteElsewhere("UPDATE users SET minutes_left = 1 WHERE name = 'Caller 00002'");
}

// A bbs.db in WAL mode on a file system that is read-only to the reader
// (a read-only bind mount in a mount namespace of a child of the test's
// own) is read as immutable, without a lock: when another node saves
// meanwhile and folds its log into the file, the read that then goes on
// stops and says so, rather than mix the pages of before and after.
TEST_F(BbsDatabaseTest, AReadWithoutALockStopsWhenBbsDbChangesUnderIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "skipped: a read-only mount of the test's own needs root";
    // So many rows make sure that most of the table is still unread when the child stops after
    // ten, even though the scan reads ahead in batches. WAL mode is stored in the file, so later
    // connections use it as well.
    ExecuteElsewhere("PRAGMA journal_mode=WAL; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                     "WHERE i < 100000) INSERT INTO users SELECT 'Caller ' || i, 20, 0, 0, 0, 0, 30 FROM n");
    // The last connection to close folds the log into bbs.db and removes it. The child must find
    // everything in the one file, because an immutable read does not look at a log.
    ASSERT_FALSE(fs::exists(Path().string() + "-wal"));
    // Exit codes of the child, set apart from 0 and 1 so that an ordinary exit is not taken for
    // one of these outcomes.
    enum Outcome { kReadWhole = 10, kStopped = 11, kOtherFailure = 12, kNoMount = 13 };
    // Scans every caller in a child whose view of the folder is read-only,
    // `meanwhile` run once the scan has begun.
    const auto scanWhile = [&](const std::function<void()>& meanwhile) {
        // Two pipes put the steps in order: the child reads ten rows and writes to begun, the
        // parent runs `meanwhile` and writes to goOn, and then the child reads on. The change so
        // falls in the middle of the scan every time, without any sleeping.
        int begun[2], goOn[2];
        if (::pipe(begun) != 0 || ::pipe(goOn) != 0) return -1;
        const pid_t child = ::fork();
        if (child == 0) {
            const char* dir = dir_.c_str();
            // The mounts are made private first, so that the ones below do not spread back to the
            // parent, which must still write to the folder. A bind mount takes no read-only flag
            // when it is made, hence the second call that remounts it. _exit leaves without
            // running the parent's test and exit code in the child.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(dir, dir, nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(nullptr, dir, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                ::_exit(kNoMount);
            auto database = BbsDatabase::Open(Path(), Access::kReadOnly);
            if (!database) ::_exit(kOtherFailure);
            auto scan = database->ScanCallers();
            if (!scan) ::_exit(kOtherFailure);
            tolvane::host::userbase::ScannedCaller caller;
            for (int row = 0; row < 10; ++row)
                if (!(*scan)->Next(caller)) ::_exit(kOtherFailure);
            char signal = 'b';
            // Tells the parent that the read is under way, then waits for its byte. Anything but
            // one byte each way means that the order of steps was not kept, and is no result of
            // the scan.
            if (::write(begun[1], &signal, 1) != 1 || ::read(goOn[0], &signal, 1) != 1) ::_exit(kOtherFailure);
            for (;;) {
                const auto next = (*scan)->Next(caller);
                // The wording is checked so that a read failing for another reason, such as a
                // corrupt page, does not count as the stop that the test wants.
                if (!next) ::_exit(next.Error().reason.find("changed while it was read") != std::string::npos ? kStopped
                                                                                                              : kOtherFailure);
                if (!*next) ::_exit(kReadWhole);
            }
        }
        // The child's ends closed here, a child that ends before its scan
        // has begun (no mount namespace in a chroot) ends the wait for it.
        ::close(begun[1]);
        ::close(goOn[0]);
        char signal = 0;
        // Gives 1 when the child has begun its scan, and 0 when it ended before that. In the
        // second case `meanwhile` is not run, and the exit code tells why.
        if (::read(begun[0], &signal, 1) == 1) {
            meanwhile();
            signal = 'g';
            [[maybe_unused]] const ssize_t wrote = ::write(goOn[1], &signal, 1);
        }
        ::close(begun[0]);
        ::close(goOn[1]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child killed by a signal has no exit code, so it gives -1, which matches none of the
        // outcomes.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // The same scan with nothing changed comes first. It finds out whether the mounts work on this
    // machine, and shows that the stop in the second scan comes from the change and not from the
    // read-only view.
    const int untouched = scanWhile([] {});
    if (untouched == kNoMount) GTEST_SKIP() << "skipped: this machine gives no mount namespace";
    EXPECT_EQ(untouched, kReadWhole) << "a read-only view of a WAL-mode bbs.db reads it whole";
    // Another node's save, its log folded into bbs.db as its connection closes.
    EXPECT_EQ(scanWhile([&] { ExecuteElsewhere("UPDATE users SET minutes_left = 1 WHERE name = 'Caller 99999'"); }),
              kStopped);
    // With no log left, the writer's connection was the last one SQLite knew of when it closed.
    // The reading child held no lock that could have kept the log from being folded in.
    EXPECT_FALSE(fs::exists(Path().string() + "-wal"));
}

// EXPLAIN QUERY PLAN of each statement that a run and `messages --user` make:
// none reads the whole of a table that grows with the base.
TEST_F(BbsDatabaseTest, RunsAndMessageListsReadNoGrowingTableWhole) {
    // limits is not among them: LoadLimits may read it whole, since it does not grow with the
    // callers or their messages.
    const std::vector<std::string> growingTables = {"users", "messages"};
    const struct {
        const char* what;
        Access access;
        std::function<void(BbsDatabase&)> operation;
        const char* indexUsed;
    } operations[] = {
        {"a run without change", Access::kReadWrite,
         [](BbsDatabase& database) {
             const auto caller = database.FindCaller("sam SAMPLE").OrThrow();
             ASSERT_TRUE(caller);
             database.LoadLimits().OrThrow();
             RunChanges none;
             // Nothing but the name is set, yet the save is still made, so that whatever
             // statements it runs for an unchanged caller are recorded too.
             none.callerName = caller->name;
             ASSERT_TRUE(database.SaveRunChanges(none));
         },
         "users_name_nocase"},
        {"a run with a lowering", Access::kReadWrite,
         [](BbsDatabase& database) {
             ASSERT_TRUE(database.FindCaller("Sam Sample").OrThrow());
             database.LoadLimits().OrThrow();
             ASSERT_TRUE(database.SaveRunChanges(LoweringOf("Sam Sample")));
         },
         "users_name_nocase"},
        {"the name of two callers given inexactly", Access::kReadWrite,
         [](BbsDatabase& database) { EXPECT_FALSE(database.FindCaller("twin")); },
         "users_name_nocase"},
        {"messages --user", Access::kReadOnly,
         [](BbsDatabase& database) { database.ListMessages(std::string("SAM sample")).OrThrow(); },
         "messages_recipient_nocase"},
    };
    for (const bool madeBeforeTheIndexes : {false, true}) {
        TearDown();
        SetUp();
        ExecuteElsewhere("INSERT INTO users(name, security_level) VALUES('Twin', 1), ('TWIN', 2)");
        if (madeBeforeTheIndexes) {
            RemoveLookupIndexes();
            // The open result is dropped at once, so the recorded open further down finds the
            // indexes already there and its statements do not include making them.
            ASSERT_TRUE(BbsDatabase::Open(Path()));  // the first run, which adds them
        }
        for (const auto& operation : operations) {
            SCOPED_TRACE(std::string(operation.what) + (madeBeforeTheIndexes ? ", on an old bbs.db" : ""));
            // The order matters: the recorder must listen before the open, or the connection is
            // not traced. It stops before the operation, so that the helpers' own connections stay
            // out of the record while this one goes on being traced.
            StatementRecorder recorder;
            BbsDatabase database = BbsDatabase::Open(Path(), operation.access).OrThrow();
            recorder.StopListening();
            operation.operation(database);
            const std::set<std::string> statements = StatementRecorder::Recorded();
            bool indexUsed = false;
            for (const std::string& sql : statements) {
                for (const std::string& step : QueryPlan(sql)) {
                    indexUsed = indexUsed || step.find(operation.indexUsed) != std::string::npos;
                    // Both "SCAN users" and "SCAN users USING INDEX ..." count, since running
                    // through a whole index also grows with the table. A SEARCH step passes. The
                    // blank after the name keeps a table whose name merely begins the same way
                    // from matching.
                    for (const std::string& table : growingTables)
                        EXPECT_FALSE(step == "SCAN " + table || step.starts_with("SCAN " + table + " "))
                            << sql << "\n  plan: " << step;
                }
            }
            // Without this, an empty record would pass the loop above, as it holds no scan either.
            // The index has to turn up in at least one plan.
            EXPECT_TRUE(indexUsed) << "no statement used " << operation.indexUsed << " among " << statements.size();
        }
    }
}

}  // namespace
