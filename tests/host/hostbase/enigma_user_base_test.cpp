// ENiGMA 1/2's user base, on a copy of the db/user.sqlite3 that a real
// ENiGMA made (data/enigma-user.sqlite3): user 1 hostop (groups users and
// sysops, no transfers), user 2 tester (group users; 4 files and 205000
// bytes up, 30 files and 1536123 bytes down, written by ENiGMA's own
// statistics code). The fixture itself is only ever copied: even a
// read-only connection would leave a -wal and -shm beside it.
#include <gtest/gtest.h>
#include <grp.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli_support.h"
#include "host/hostbase/enigma_user_base.h"

namespace {

namespace fs = std::filesystem;
using tolvane::host::FailureKind;
using tolvane::host::hostbase::EnigmaLevelMap;
using tolvane::host::hostbase::EnigmaUserBase;
using tolvane::host::hostbase::HostCallerFigures;
using tolvane::host::hostbase::HostUserBase;
using tolvane::host::hostbase::LevelChange;
using tolvane::host::hostbase::OpenEnigmaUserBase;
using tolvane::testing::Sql;
using tolvane::testing::TemporaryFolder;

// Short, so that the locked tests do not wait out the real bound.
constexpr std::chrono::milliseconds kTestLockWait{300};

// An open connection of the test's own, as ENiGMA would hold one.
class OtherConnection {
public:
    // Opened without SQLITE_OPEN_CREATE, so a wrong path is reported here and no empty base is
    // made. A constructor cannot use ASSERT_, which returns, so a failed open is recorded and the
    // test runs on.
    explicit OtherConnection(const fs::path& database) {
        EXPECT_EQ(sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    }
    // Closing the connection rolls back a transaction still open on it, so a test that ends early
    // leaves no lock behind.
    ~OtherConnection() { sqlite3_close(db_); }
    // A copy would close the same handle a second time.
    OtherConnection(const OtherConnection&) = delete;
    OtherConnection& operator=(const OtherConnection&) = delete;

    void Execute(const std::string& sql) {
        // SQLite allocates the text only when the statement fails. It stays null otherwise, which
        // sqlite3_free takes as nothing to do.
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << sql << ": " << (message ? message : "");
        sqlite3_free(message);
    }

private:
    sqlite3* db_ = nullptr;
};

// Every row of every table, each table in the order of its rowid, and the
// schema: what must not change but where a change says it does.
std::string Dump(const fs::path& database, const std::string& leaveOut = "") {
    sqlite3* db = nullptr;
    // A connection of its own, so a dump holds only what is committed, including what still sits
    // in a -wal.
    sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::vector<std::string> tables;
    std::string dump;
    sqlite3_stmt* statement = nullptr;
    // Ordered by name so that two dumps compare as plain strings. The coalesce matters for the
    // indexes SQLite makes by itself: their sql is NULL, and a null pointer cannot be appended to
    // a std::string.
    sqlite3_prepare_v2(db, "SELECT name, type, coalesce(sql, '') FROM sqlite_schema ORDER BY name", -1, &statement,
                       nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // Copied at once, because the column's text is valid only until the next step or finalize.
        const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        dump += name + ": " + reinterpret_cast<const char*>(sqlite3_column_text(statement, 2)) + "\n";
        // Only tables have rows to list; an index, view or trigger adds just its schema line. The
        // names are collected first and the tables read after this statement is finalized, since
        // the loop below reuses the same variable.
        if (std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1))) == "table") tables.push_back(name);
    }
    sqlite3_finalize(statement);
    for (const std::string& table : tables) {
        // Only the rows are left out: the table's schema line is in the dump already, so a changed
        // definition would still show.
        if (table == leaveOut) continue;
        sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\" ORDER BY rowid").c_str(), -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            dump += table + ":";
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                // A null pointer here means SQL NULL, printed as a word so that it differs from an
                // empty string. All other values come converted to text, numbers too.
                const unsigned char* text = sqlite3_column_text(statement, column);
                dump += std::string(" ") + (text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            dump += "\n";
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return dump;
}

// The caller's groups as committed, read over a connection of its own and not through the class
// under test. They come sorted by name, so expected lists must be in that order: tolvane-29 before
// users. A user without groups gives an empty list.
std::vector<std::string> GroupsOf(const fs::path& database, int userId) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT group_name FROM user_group_member WHERE user_id = ?1 ORDER BY group_name", -1,
                       &statement, nullptr);
    sqlite3_bind_int(statement, 1, userId);
    std::vector<std::string> groups;
    while (sqlite3_step(statement) == SQLITE_ROW)
        groups.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return groups;
}

// Gives each test its own folder laid out like an installation, with a fresh copy of the fixture
// at enigma/db/user.sqlite3. A test opens the base with Open, changes it through the class or
// behind its back with Sql, and checks the outcome with GroupsOf, Dump and NextLevel, which reads
// through the base it is given.
class EnigmaUserBaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With an empty path, installation_ would be the relative path "enigma", and ResetDatabase
        // would delete and create folders under the current directory. A fatal failure in SetUp
        // keeps the test body from running.
        ASSERT_FALSE(folder_.Path().empty());
        installation_ = folder_.Path() / "enigma";
        ResetDatabase();
    }

    // A fresh copy of the fixture, with no -wal or -shm of an earlier one.
    void ResetDatabase() {
        // Removes the whole folder and not just the base: an old -wal beside a new copy would not
        // belong to it, and copy_file throws if its target exists. On the first call there is
        // nothing to remove, which is no error. No connection to the old base may be open by now.
        fs::remove_all(installation_ / "db");
        fs::create_directories(installation_ / "db");
        fs::copy_file(TOLVANE_ENIGMA_FIXTURE, Database());
    }

    fs::path Database() const { return installation_ / "db" / "user.sqlite3"; }

    // Opens the test's installation with the short lock wait. A failure is recorded here and gives
    // nullptr, because ASSERT_ cannot be used in a function that returns a value; hence the
    // ASSERT_NE after each call.
    std::unique_ptr<EnigmaUserBase> Open(const EnigmaLevelMap& map = EnigmaLevelMap::Default()) {
        auto opened = EnigmaUserBase::Open(installation_, map, kTestLockWait);
        EXPECT_TRUE(opened) << opened.Error().reason;
        return opened ? std::move(*opened) : nullptr;
    }

    // The level the door would see next: ReadCaller's, or its failure.
    std::string NextLevel(EnigmaUserBase& base, std::int64_t key, const char* name) {
        // The reason takes the number's place on failure, so a test that expects "29" prints why
        // the read failed instead of only that it did.
        const auto figures = base.ReadCaller(key, name);
        return figures ? std::to_string(figures->level) : "failed: " + figures.Error().reason;
    }

    TemporaryFolder folder_{"tolvane-enigma"};
    fs::path installation_;
};

// The level is that of the strongest group: tester, in users, has 30, while hostop, in users and
// sysops, has 100. For tester 205000 / 1024 gives 200 and 1536123 / 1024 gives 1500. The first 30
// in tester's row is the level, the second the number of downloads.
TEST_F(EnigmaUserBaseTest, ReadsEachCallersTotalsAndTheLevelItsGroupsGive) {
    struct Case {
        std::int64_t key;
        const char* name;
        HostCallerFigures expected;
    };
    // Kbytes are the bytes / 1024 rounded down, as ENiGMA's DOOR.SYS has
    // them; hostop has no transfer rows at all.
    const Case cases[] = {
        {2, "tester", {30, 4, 30, 205000 / 1024, 1536123 / 1024, "ENiGMA db/user.sqlite3, user 2"}},
        {1, "hostop", {100, 0, 0, 0, 0, "ENiGMA db/user.sqlite3, user 1"}},
    };
    const auto base = Open();
    ASSERT_NE(base, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto figures = base->ReadCaller(c.key, c.name);
        ASSERT_TRUE(figures) << figures.Error().reason;
        EXPECT_EQ(figures->level, c.expected.level);
        EXPECT_EQ(figures->numUploads, c.expected.numUploads);
        EXPECT_EQ(figures->numDownloads, c.expected.numDownloads);
        EXPECT_EQ(figures->kbUploaded, c.expected.kbUploaded);
        EXPECT_EQ(figures->kbDownloaded, c.expected.kbDownloaded);
        EXPECT_EQ(figures->source, c.expected.source);
    }
}

// The totals are stored as text, so the reader has to tell an absent value from a bad one. NULL
// and the empty string count as 0 and '7' as 7. Trailing letters, a minus sign and a number beyond
// 64 bits fail the whole read instead of giving a partial or clamped figure.
TEST_F(EnigmaUserBaseTest, TotalsThatAreEmptyCountAsNoneAndOnesThatAreNoCountAreRefused) {
    struct Case {
        const char* value;  // of ul_total_count; NULL: the row holds no value
        // Empty where ReadCaller must refuse the value.
        std::optional<std::int64_t> uploads;
    };
    const Case cases[] = {{"NULL", 0}, {"''", 0}, {"'7'", 7}, {"'12abc'", std::nullopt}, {"'-3'", std::nullopt},
                          {"'99999999999999999999'", std::nullopt}};
    // Opened once, before the updates, so each read has to fetch the stored value anew.
    const auto base = Open();
    ASSERT_NE(base, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The value goes into the SQL as written, quotes included: NULL without quotes is the SQL
        // null, '7' in quotes is text.
        Sql(Database(), std::string("UPDATE user_property SET prop_value = ") + c.value +
                            " WHERE user_id = 2 AND prop_name = 'ul_total_count'");
        const auto figures = base->ReadCaller(2, "tester");
        if (c.uploads) {
            ASSERT_TRUE(figures) << figures.Error().reason;
            EXPECT_EQ(figures->numUploads, *c.uploads);
        } else {
            ASSERT_FALSE(figures);
            // The text looked for ends at the quote that opens the offending value, so one check
            // serves all the refused cases while still requiring the user and the property to be
            // named.
            EXPECT_NE(figures.Error().reason.find("ENiGMA's user 2 has ul_total_count \""), std::string::npos)
                << figures.Error().reason;
        }
    }
}

// The key finds the user and the name only confirms it, so a wrong pair is refused even when both
// exist: user 2 as "hostop", or user 1 as "tester". The name may differ in case, but a missing
// last letter or an added space is a mismatch.
TEST_F(EnigmaUserBaseTest, ACallerIsKnownByItsKeyAndRefusedWhereTheNameDisagrees) {
    // Users whose names hold what ENiGMA leaves out of a drop file's names.
    Sql(Database(), "INSERT INTO user (id, user_name) VALUES (3, 'Dr. Who?'), (4, 'a/b:c'), (5, 'con'), (6, '...')");
    struct Case {
        std::int64_t key;
        const char* name;
        const char* refusal;  // nullptr where the caller is taken
    };
    // A name matches either as stored or as it looks in a drop file. "Dr. Who?" loses its question
    // mark and "a/b:c" becomes "abc". "con", a reserved device name on Windows, and "...", of
    // which nothing is left, become "user" and the id: user5 and user6. Keys 7, 0 and -2 have no
    // row, so they are refused whatever the name.
    const Case cases[] = {
        {2, "tester", nullptr},
        {2, "TeStEr", nullptr},
        {2, "hostop", "ENiGMA's user 2 is named \"tester\", not \"hostop\" as in the drop file"},
        {2, "teste", "ENiGMA's user 2 is named \"tester\", not \"teste\" as in the drop file"},
        {2, "tester ", "ENiGMA's user 2 is named \"tester\", not \"tester \" as in the drop file"},
        {1, "tester", "ENiGMA's user 1 is named \"hostop\", not \"tester\" as in the drop file"},
        {3, "Dr. Who", nullptr},
        {3, "Dr. Who?", nullptr},
        {4, "abc", nullptr},
        {5, "user5", nullptr},
        {6, "user6", nullptr},
        {4, "ab", "ENiGMA's user 4 is named \"a/b:c\", not \"ab\" as in the drop file"},
        {7, "tester", "has no user 7"},
        {0, "tester", "has no user 0"},
        {-2, "tester", "has no user -2"},
    };
    const auto base = Open();
    ASSERT_NE(base, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + " " + c.name);
        const auto figures = base->ReadCaller(c.key, c.name);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(figures) << figures.Error().reason;
            continue;
        }
        ASSERT_FALSE(figures);
        EXPECT_NE(figures.Error().reason.find(c.refusal), std::string::npos) << figures.Error().reason;
        // A reason has to stay on one line, so a stray line break fails even where the expected
        // text is found.
        EXPECT_EQ(figures.Error().reason.find('\n'), std::string::npos);
    }
}

// The three numbers of a LevelChange are the old level, the new level and the minutes added. Going
// from 30 to 29 adds the group tolvane-29 and leaves users in place, so the way back is only to
// remove the marker again.
TEST_F(EnigmaUserBaseTest, ALoweringIsKeptAsAMarkerGroupBesideUsersUntilTheRaiseBack) {
    const auto base = Open();
    ASSERT_NE(base, nullptr);
    const std::string before = Dump(Database());
    // Two baselines: the full dump is for after the raise back, this one for the lowered state, in
    // which the group rows are meant to differ.
    const std::string beforeButGroups = Dump(Database(), "user_group_member");

    const auto lowered = base->ApplyChange(2, LevelChange{30, 29, 17});
    ASSERT_TRUE(lowered) << lowered.Error().reason;
    // Minutes that cannot be kept do not fail the change. The level is applied, and a second line
    // reports what was left out.
    EXPECT_EQ(*lowered, (std::vector<std::string>{
                            "ENiGMA user 2 (tester): group tolvane-29 added for level 29 (ENiGMA's own level is 30)",
                            "ENiGMA keeps no minutes per caller: the 17 minutes the change adds are not applied"}));
    EXPECT_EQ(GroupsOf(Database(), 2), (std::vector<std::string>{"tolvane-29", "users"}));
    EXPECT_EQ(NextLevel(*base, 2, "tester"), "29");
    // Nothing but the caller's group rows.
    EXPECT_EQ(Dump(Database(), "user_group_member"), beforeButGroups);
    EXPECT_EQ(GroupsOf(Database(), 1), (std::vector<std::string>{"sysops", "users"}));

    // The old level is now 29, the level the marker gives. The new one equals what the caller's
    // other groups give, so no marker is needed and none called tolvane-30 is added.
    const auto raised = base->ApplyChange(2, LevelChange{29, 30, 0});
    ASSERT_TRUE(raised) << raised.Error().reason;
    EXPECT_EQ(*raised, (std::vector<std::string>{
                           "ENiGMA user 2 (tester): group tolvane-29 removed, back at ENiGMA's own level 30"}));
    EXPECT_EQ(NextLevel(*base, 2, "tester"), "30");
    // The full dump again, group rows included: lowering and raising leave no trace in any table.
    EXPECT_EQ(Dump(Database()), before);
}

// The steps run on one base without a reset, so each one's old level must be the new level of the
// step before. From 20 to 19 the old marker is replaced, not joined by a second. The step to 100
// shows that a marker decides over the group users upwards as well as downwards.
TEST_F(EnigmaUserBaseTest, EachChangeLeavesTheCallerOneMarkerAtMost) {
    struct Step {
        LevelChange change;
        std::vector<std::string> groups;  // of user 2 afterwards
        const char* line;
    };
    // Levels of a policy whose tiers sit below ENiGMA's 30.
    const Step steps[] = {
        {{30, 20, 0}, {"tolvane-20", "users"}, "group tolvane-20 added for level 20 (ENiGMA's own level is 30)"},
        {{20, 19, -5}, {"tolvane-19", "users"},
         "group tolvane-20 removed, group tolvane-19 added for level 19 (ENiGMA's own level is 30)"},
        {{19, 19, 0}, {"tolvane-19", "users"}, "its groups keep level 19 already"},
        {{19, 30, 0}, {"users"}, "group tolvane-19 removed, back at ENiGMA's own level 30"},
        {{30, 30, 0}, {"users"}, "its groups keep level 30 already"},
        {{30, 100, 0}, {"tolvane-100", "users"}, "group tolvane-100 added for level 100 (ENiGMA's own level is 30)"},
    };
    const auto base = Open();
    ASSERT_NE(base, nullptr);
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.change.oldLevel) + " -> " + std::to_string(step.change.newLevel));
        const auto applied = base->ApplyChange(2, step.change);
        ASSERT_TRUE(applied) << applied.Error().reason;
        // A change that alters nothing still reports one line, as 19 to 19 does; front() below
        // relies on that.
        ASSERT_FALSE(applied->empty());
        EXPECT_EQ(applied->front(), std::string("ENiGMA user 2 (tester): ") + step.line);
        // Any minutes but 0, added or taken, bring a second line. The step with -5 therefore gives
        // two lines, the others one.
        EXPECT_EQ(applied->size(), step.change.minutesAdded == 0 ? 1u : 2u);
        EXPECT_EQ(GroupsOf(Database(), 2), step.groups);
        EXPECT_EQ(NextLevel(*base, 2, "tester"), std::to_string(step.change.newLevel));
    }
    // The steps ended at level 100, so that is the old level here. The minutes line comes last and
    // gives the amount without its sign: -5 reads as 5 minutes taken.
    EXPECT_EQ(base->ApplyChange(2, LevelChange{100, 30, -5}).OrThrow().back(),
              "ENiGMA keeps no minutes per caller: the 5 minutes the change takes are not applied");
}

// ApplyChange compares the old level with the one the groups give now, and refuses if they differ:
// a caller put into sysops during the door is at 100, so a change from 30 no longer fits. With two
// markers at once it picks neither and names the command that removes one.
TEST_F(EnigmaUserBaseTest, AChangeItCannotMakeIsRefusedInOneLineAndChangesNothing) {
    struct Case {
        const char* name;
        const char* setUp;  // SQL run on the base first, or nullptr
        EnigmaLevelMap map;
        std::int64_t key;
        LevelChange change;
        const char* says;
    };
    // Level 29 is not user 2's own level, so reaching it takes a marker, and this map has none for
    // it.
    EnigmaLevelMap without29 = EnigmaLevelMap::Default();
    without29.markerGroups.erase(29);
    const Case cases[] = {
        {"groups changed during the door", "INSERT INTO user_group_member VALUES ('sysops', 2)",
         EnigmaLevelMap::Default(), 2, {30, 29, 0},
         "ENiGMA's user 2 is at level 100 now, not 30 as the door began (its groups changed meanwhile); "
         "user 2's groups are not changed"},
        {"a marker added during the door", "INSERT INTO user_group_member VALUES ('tolvane-29', 2)",
         EnigmaLevelMap::Default(), 2, {30, 29, 0}, "is at level 29 now, not 30"},
        {"a level without a marker", nullptr, without29, 2, {30, 29, 0},
         "level 29 has no ENiGMA marker group in tolvane.conf (enigma level 29 = group NAME); "
         "user 2's groups are not changed"},
        {"two markers", "INSERT INTO user_group_member VALUES ('tolvane-29', 2), ('tolvane-19', 2)",
         EnigmaLevelMap::Default(), 2, {29, 30, 0},
         "ENiGMA's user 2 is in the marker groups tolvane-19 and tolvane-29 at once; take it out of one "
         "(node oputil.js user group tester ~tolvane-29); user 2's groups are not changed"},
        {"no such user", nullptr, EnigmaLevelMap::Default(), 9, {30, 29, 0}, "has no user 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDatabase();
        if (c.setUp != nullptr) Sql(Database(), c.setUp);
        // Taken after setUp, so the rows it adds belong to the state that must stay as it is.
        const std::string before = Dump(Database());
        // Opened inside the loop, so that it is closed before the next round's ResetDatabase
        // deletes its files.
        const auto base = Open(c.map);
        ASSERT_NE(base, nullptr);
        const auto applied = base->ApplyChange(c.key, c.change);
        ASSERT_FALSE(applied);
        EXPECT_NE(applied.Error().reason.find(c.says), std::string::npos) << applied.Error().reason;
        EXPECT_EQ(applied.Error().reason.find('\n'), std::string::npos);
        EXPECT_EQ(Dump(Database()), before);
    }
}

// A writer in another connection holds the base while this one reads and then tries to write. The
// read goes through at once; the write gives up after the bound passed to Open, and succeeds once
// the lock is gone.
TEST_F(EnigmaUserBaseTest, ALockHeldByENiGMAIsWaitedForBoundedlyAndDoesNotStopAReader) {
    const auto base = Open();
    ASSERT_NE(base, nullptr);
    OtherConnection enigma(Database());
    // IMMEDIATE takes the write lock at once and not at the first write.
    enigma.Execute("BEGIN IMMEDIATE");
    // Left uncommitted on purpose: a reader that saw this row would report level 29.
    enigma.Execute("INSERT INTO user_group_member VALUES ('tolvane-29', 2)");

    // A reader in WAL mode neither waits nor sees what is not committed.
    EXPECT_EQ(NextLevel(*base, 2, "tester"), "30");

    const auto start = std::chrono::steady_clock::now();
    const auto applied = base->ApplyChange(2, LevelChange{30, 29, 0});
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.Error().reason, "ENiGMA's user base " + Database().string() +
                                          " stayed locked for 300 ms: user 2's groups are not changed");
    // The kind lets a caller tell a locked base from other failures without reading the text.
    EXPECT_EQ(applied.Error().kind, FailureKind::kBusy);
    // Only the lower bound is checked, since a loaded machine may take longer than 300 ms. It
    // shows that the change waited and did not fail at the first try.
    EXPECT_GE(waited, kTestLockWait);

    enigma.Execute("ROLLBACK");
    EXPECT_EQ(GroupsOf(Database(), 2), (std::vector<std::string>{"users"}));
    // The same change over the same connection, so the refused attempt must have left no
    // transaction open.
    const auto later = base->ApplyChange(2, LevelChange{30, 29, 0});
    EXPECT_TRUE(later) << later.Error().reason;
}

TEST_F(EnigmaUserBaseTest, AReadSeesWhatENiGMAHasInItsWalAndHoldsNothingAfterwards) {
    const auto base = Open();
    ASSERT_NE(base, nullptr);
    OtherConnection enigma(Database());
    // Without automatic checkpoints the committed row stays in the -wal and is not copied into the
    // base file.
    enigma.Execute("PRAGMA wal_autocheckpoint = 0");
    enigma.Execute("INSERT INTO user_group_member VALUES ('tolvane-29', 2)");
    // Without a -wal the level read next would say nothing about reading from one.
    ASSERT_TRUE(fs::exists(Database().string() + "-wal"));
    EXPECT_EQ(NextLevel(*base, 2, "tester"), "29");
    // A checkpoint that must wait for no reader: ReadCaller left none open.
    enigma.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
    // A checkpoint held up by a reader reports that in its result row and not as an error, so
    // Execute would pass. Only the emptied file proves that it ran to its end.
    EXPECT_EQ(fs::file_size(Database().string() + "-wal"), 0u);
    const auto raised = base->ApplyChange(2, LevelChange{29, 30, 0});
    EXPECT_TRUE(raised) << raised.Error().reason;
}

// SQLite opens a file without looking at its content, so a successful open proves little. The
// errors expected here, such as "no such table", come from statements run against the base, and
// they have to appear at Open and not at the first read.
TEST_F(EnigmaUserBaseTest, OnlyAnENiGMAUserBaseOpens) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& database)> make;
        const char* says;
        // Only the missing base has a kind of its own. A folder in the base's place gives the same
        // words but stays kOther.
        FailureKind kind = FailureKind::kOther;
    };
    const Case cases[] = {
        {"no db folder", [](const fs::path& database) { fs::remove_all(database.parent_path()); },
         "no ENiGMA user base at ", FailureKind::kNotFound},
        {"a folder in its place",
         [](const fs::path& database) {
             // The file has to go first, as a folder cannot be created over it.
             fs::remove(database);
             fs::create_directory(database);
         },
         "no ENiGMA user base at "},
        {"not SQLite",
         [](const fs::path& database) { tolvane::testing::WriteBytes(database, std::string(4096, 'x')); },
         "file is not a database"},
        {"no groups table", [](const fs::path& database) { Sql(database, "DROP TABLE user_group_member"); },
         "is no ENiGMA user base: no such table: user_group_member"},
        {"no name column",
         [](const fs::path& database) { Sql(database, "ALTER TABLE user RENAME COLUMN user_name TO handle"); },
         "is no ENiGMA user base: no such column: user_name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDatabase();
        c.make(Database());
        const auto opened = OpenEnigmaUserBase(installation_, EnigmaLevelMap::Default());
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.Error().reason.find(c.says), std::string::npos) << opened.Error().reason;
        EXPECT_EQ(opened.Error().kind, c.kind);
    }
    // The untouched fixture opens by the same call, so the refusals above come from the damage and
    // not from the installation.
    ResetDatabase();
    const auto opened = OpenEnigmaUserBase(installation_, EnigmaLevelMap::Default());
    ASSERT_TRUE(opened) << opened.Error().reason;
    EXPECT_EQ((*opened)->ReadCaller(2, "tester").OrThrow().level, 30);
}

// In an SQLite URI a question mark begins parameters, # begins a fragment and %41 stands for A.
// Taken that way, this path would lead to another file or to a base in memory.
TEST_F(EnigmaUserBaseTest, AnInstallationWhoseFolderNameLooksLikeAQueryIsOpenedAsItIs) {
    const fs::path odd = folder_.Path() / "bbs?mode=memory#1 %41";
    fs::create_directories(odd / "db");
    fs::copy_file(TOLVANE_ENIGMA_FIXTURE, odd / "db" / "user.sqlite3");
    auto opened = EnigmaUserBase::Open(odd, EnigmaLevelMap::Default(), kTestLockWait);
    ASSERT_TRUE(opened) << opened.Error().reason;
    EXPECT_TRUE((*opened)->ApplyChange(2, LevelChange{30, 29, 0}));
    EXPECT_EQ(NextLevel(**opened, 2, "tester"), "29");
    // Read over a plain path, so the change is known to be in this very file and not just visible
    // to the connection that made it.
    EXPECT_EQ(GroupsOf(odd / "db" / "user.sqlite3", 2), (std::vector<std::string>{"tolvane-29", "users"}));
}

// `body` run in a child process as nobody where the test runs as root,
// whom no folder's mode keeps out; its text comes back through a pipe.
std::string AsUserWithoutWriteAccess(const std::function<std::string()>& body) {
    int pipe[2];
    if (::pipe(pipe) != 0) return "no pipe";
    // The child leaves through _exit, so it does not run the test program's exit handlers or flush
    // output buffers copied from the parent. A failed expectation in it would be lost, which is
    // why the body returns text for the parent to check.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. Clearing the supplementary groups keeps root's from still granting access.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        const std::string text = body();
        const bool written = ::write(pipe[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(pipe[1]);
    std::string text;
    char buffer[512];
    // Read to the end before waiting for the child, which would block in write if its text were
    // more than the pipe holds. The end comes only when every write end is closed, hence the close
    // of the parent's own above.
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Status 2 means that root's rights could not be dropped, 3 that the text was not written
    // whole.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's status " << status;
    return text;
}

// The base held open by another process, as a running ENiGMA holds it,
// after `sql` there; until the end of its scope. Made before this process
// opens the base itself: a child must not inherit SQLite's open files.
class HeldByAnotherProcess {
public:
    // Returns only after the child has opened the base and run the SQL, which it reports with one
    // byte over `ready`. The second pipe, done_, works the other way and tells the child when to
    // let go.
    HeldByAnotherProcess(const fs::path& database, const std::string& sql) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(done_) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        holder_ = ::fork();
        if (holder_ == 0) {
            ::close(ready[0]);
            ::close(done_[1]);
            sqlite3* db = nullptr;
            // On failure the child exits without writing, which closes its end of the pipe. The
            // parent's read then gives 0 instead of 1 and fails the expectation below.
            if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
                sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
                ::_exit(2);
            const bool told = ::write(ready[1], "r", 1) == 1;
            char end;
            // Nothing is ever written to this pipe: the read blocks until the parent closes its
            // end and then returns 0. The child closed its own copy of that end above, or it would
            // wait for itself. The loop also ends if the parent dies.
            while (::read(done_[0], &end, 1) > 0) {
            }
            sqlite3_close(db);
            ::_exit(told ? 0 : 3);
        }
        ::close(ready[1]);
        ::close(done_[0]);
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the other process did not open the base";
        ::close(ready[0]);
    }
    // Closing the pipe is the signal to stop. Waiting for the child's exit then makes sure that
    // the base is released before the test goes on.
    ~HeldByAnotherProcess() {
        ::close(done_[1]);
        int status = 0;
        // Where a pipe or the fork failed, holder_ is still -1, and waitpid would take that as any
        // child. The status stays 0 then, the constructor having recorded the failure already.
        if (holder_ > 0) ::waitpid(holder_, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process's status " << status;
    }
    HeldByAnotherProcess(const HeldByAnotherProcess&) = delete;
    HeldByAnotherProcess& operator=(const HeldByAnotherProcess&) = delete;

private:
    pid_t holder_ = -1;
    int done_[2] = {-1, -1};
};

// Reading a base in WAL mode normally needs a -shm beside it, which a caller without write access
// to the folder cannot make. The read has to work without one while ENiGMA is stopped, and has to
// use the existing -wal and -shm while it runs. The change is refused both times.
TEST_F(EnigmaUserBaseTest, AReadOnlyDbFolderIsReadWithOrWithoutENiGMARunning) {
    // The folders are the caller's to enter, the db folder and base its to read.
    fs::permissions(folder_.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path db = installation_ / "db";
    fs::permissions(db, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
    // Runs in the child and opens the base there, so no SQLite connection crosses the fork. Every
    // outcome becomes one string.
    const auto readThenLower = [this] {
        const auto opened = OpenEnigmaUserBase(installation_, EnigmaLevelMap::Default());
        if (!opened) return "failed: " + opened.Error().reason;
        const auto figures = (*opened)->ReadCaller(2, "tester");
        if (!figures) return "failed: " + figures.Error().reason;
        // Starts from the level just read, so a refusal cannot come from an old level that does
        // not match. 19 differs from both levels met here, 30 and 20, so the change always has
        // something to write.
        const auto lowered =
            (*opened)->ApplyChange(2, LevelChange{static_cast<std::uint16_t>(figures->level), 19, 0});
        return std::to_string(figures->level) + (lowered ? " changed" : " unchanged: " + lowered.Error().reason);
    };

    // ENiGMA stopped: no -wal, and none may be made.
    const std::string stopped = AsUserWithoutWriteAccess(readThenLower);
    // The 13 characters are "30 unchanged:", the level read and the refused change in one
    // comparison. The reason that follows is checked separately.
    EXPECT_EQ(stopped.substr(0, 13), "30 unchanged:") << stopped;
    EXPECT_NE(stopped.find("user 2's groups are not changed"), std::string::npos) << stopped;
    EXPECT_FALSE(fs::exists(db / "user.sqlite3-wal"));
    EXPECT_FALSE(fs::exists(db / "user.sqlite3-shm"));

    {
        // ENiGMA running: its -wal and -shm there, with a change in the -wal.
        const HeldByAnotherProcess enigma(
            Database(), "PRAGMA wal_autocheckpoint = 0; INSERT INTO user_group_member VALUES ('tolvane-20', 2)");
        // Without the -shm this part would only repeat the stopped case.
        ASSERT_TRUE(fs::exists(db / "user.sqlite3-shm"));
        const std::string running = AsUserWithoutWriteAccess(readThenLower);
        // Level 20 comes from the marker row the other process has in its -wal; 30 would mean that
        // the read had passed it over.
        EXPECT_EQ(running.substr(0, 13), "20 unchanged:") << running;
    }
    // The holder's own row is there, but no tolvane-19: the refused changes added nothing.
    EXPECT_EQ(GroupsOf(Database(), 2), (std::vector<std::string>{"tolvane-20", "users"}));
}

// Against the real ENiGMA, where TOLVANE_TEST_ENIGMA names its installation
// (the folder of its oputil.js; see docs/reference/host-adapters.md): a lowering through the
// user base, ENiGMA's own tool showing the marker and its own access checks
// denying the marked caller a file area whose rules name the marker; then
// the raise back. It changes user 2 (tester) there and leaves it as it was.
TEST(EnigmaHostTest, ENiGMASeesTheMarkerOfALoweringAndNotAfterTheRaise) {
    const char* installation = std::getenv("TOLVANE_TEST_ENIGMA");
    // An empty variable counts as unset.
    if (installation == nullptr || installation[0] == '\0')
        GTEST_SKIP() << "skipped: set TOLVANE_TEST_ENIGMA to an ENiGMA installation (and TOLVANE_TEST_ENIGMA_NODE "
                        "to its node) to run this against the real ENiGMA";
    const char* nodeVariable = std::getenv("TOLVANE_TEST_ENIGMA_NODE");
    const std::string node = nodeVariable != nullptr && nodeVariable[0] != '\0' ? nodeVariable : "node";
    // What node says, run in the installation with `arguments` (quoted).
    const auto nodeSays = [&](const std::string& arguments) {
        // The single quotes keep a path with spaces together. Error output is merged in, so a tool
        // that fails shows its message in the comparison that follows.
        const std::string command = "cd '" + std::string(installation) + "' && '" + node + "' " + arguments + " 2>&1";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
            ::pclose(pipe);
        }
        return out;
    };
    const auto groupsShown = [&] {
        const std::string info = nodeSays("oputil.js user info tester");
        const std::size_t line = info.find("Groups       : ");
        // Without a Groups line the whole output is returned, so the failed comparison shows what
        // the tool said instead.
        return line == std::string::npos ? info : info.substr(line, info.find('\n', line) - line);
    };
    const auto accessShown = [&] {
        // The rule admits members of users who are not in tolvane-29, so the marker alone turns
        // the answer from allowed to denied.
        return nodeSays(std::string("'") + TOLVANE_ENIGMA_ACCESS_RULE + "' 'GM[users] & !GM[tolvane-29]' tester");
    };

    auto opened = OpenEnigmaUserBase(installation, EnigmaLevelMap::Default());
    ASSERT_TRUE(opened) << opened.Error().reason;
    HostUserBase& base = **opened;
    const auto before = base.ReadCaller(2, "tester");
    ASSERT_TRUE(before) << before.Error().reason;
    // Checked before anything is changed, so the test does not start on a caller who already has a
    // marker or other groups.
    ASSERT_EQ(before->level, 30) << "user 2 (tester) should be at ENiGMA's level 30 of group users";
    EXPECT_EQ(accessShown(), "read allowed; download allowed\n");

    const auto lowered = base.ApplyChange(2, LevelChange{30, 29, 0});
    ASSERT_TRUE(lowered) << lowered.Error().reason;
    // The tool lists the groups in its own order, not sorted by name as GroupsOf does. From here
    // to the raise the checks are EXPECT_, so one that fails does not keep the marker from being
    // removed.
    EXPECT_EQ(groupsShown(), "Groups       : users, tolvane-29");
    EXPECT_EQ(accessShown(), "read denied; download denied\n");
    EXPECT_EQ(base.ReadCaller(2, "tester").OrThrow().level, 29);

    const auto raised = base.ApplyChange(2, LevelChange{29, 30, 0});
    ASSERT_TRUE(raised) << raised.Error().reason;
    EXPECT_EQ(groupsShown(), "Groups       : users");
    EXPECT_EQ(accessShown(), "read allowed; download allowed\n");
    EXPECT_EQ(base.ReadCaller(2, "tester").OrThrow().level, 30);
}

}  // namespace
