// bbs.db: finding a caller and saving a run's changes.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bbs/bbs_db.h"
#include "host_error.h"

namespace {

namespace fs = std::filesystem;
using tolvane::HostError;
using tolvane::bbs::BbsDatabase;
using tolvane::bbs::MessageRow;
using tolvane::bbs::RunChanges;

// Each test gets its own temporary directory holding a new bbs.db with one caller and one limit
// row. Tests work through BbsDatabase, while ExecuteElsewhere and QueryInteger open raw SQLite
// connections of their own, so they change and check the file itself and not the state of the
// object under test.
class BbsDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tolvane-db-XXXXXX").string();
        // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer, and
        // dir_ can be taken only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        BbsDatabase created = BbsDatabase::Create(Path());
        created.AddCaller("Sam Sample", 20, 30, 1500, 4, 200, 45);
        created.AddLimit(1, 20, 50, 100, 20);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path Path() const { return dir_ / "bbs.db"; }

    // Another node's connection.
    void ExecuteElsewhere(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
        // sqlite3_exec runs every statement in a string separated by semicolons, which the
        // two-step rename further down depends on.
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    // Gives the first column of the first row. -999 means that there was no row or that the SQL
    // did not prepare, because stepping a null statement never yields SQLITE_ROW.
    std::int64_t QueryInteger(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open(Path().c_str(), &db);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
        const std::int64_t value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -999;
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return value;
    }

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
        // The length is explicit because a plain C string would end at the NUL after 4 bytes: 4 +
        // 1 + 10 + 1 = 16.
        message.body = std::string("body\0with a NUL\x1A", 16);
        message.flags = 1;
        message.postedAt = "2024-01-01T00:00:00Z";
        changes.messages.push_back(message);
        return changes;
    }

    fs::path dir_;
};

TEST_F(BbsDatabaseTest, FindsTheCallerWithAsciiLettersWithoutCase) {
    BbsDatabase database = BbsDatabase::Open(Path());
    const auto caller = database.FindCaller("sAM sAMPLE");
    ASSERT_TRUE(caller);
    EXPECT_EQ(caller->name, "Sam Sample");
    EXPECT_EQ(caller->values.kbDownloaded, 1500u);
    EXPECT_EQ(caller->minutesLeft, 45);
    EXPECT_FALSE(database.FindCaller("Sam"));

    // The second new name differs from Sam Sample in case alone, so from here on two rows match
    // any spelling of it.
    ExecuteElsewhere("INSERT INTO users(name, security_level) VALUES('Ärger', 5), ('SAM SAMPLE', 7)");
    EXPECT_FALSE(database.FindCaller("ärger")) << "only ASCII letters compare without case";
    EXPECT_EQ(database.FindCaller("SAM SAMPLE")->values.securityLevel, 7) << "an exact name picks its row";
    EXPECT_THROW(database.FindCaller("sam sample"), HostError) << "an inexact name matching two rows is ambiguous";
}

TEST_F(BbsDatabaseTest, SavesMinutesAsAChangeOnTopOfOtherNodes) {
    BbsDatabase database = BbsDatabase::Open(Path());
    const auto caller = database.FindCaller("Sam Sample");
    ASSERT_TRUE(caller);
    // Another node's run ends while this one is still going.
    ExecuteElsewhere("UPDATE users SET minutes_left = minutes_left + 5");
    // The caller was read with 45 minutes, before the other node added 5. Saving a total worked
    // out from that reading would store 62 and lose the 5; applying the delta to the current row
    // gives 67.
    database.SaveRunChanges(LoweringOf(caller->name));
    EXPECT_EQ(QueryInteger("SELECT minutes_left FROM users"), 45 + 5 + 17);
    EXPECT_EQ(QueryInteger("SELECT security_level FROM users"), 19);
    // SQLite's length() counts a text value only up to its first NUL, which would give 4 here; 16
    // needs the body stored as a blob.
    EXPECT_EQ(QueryInteger("SELECT length(body) FROM messages"), 16) << "the body is kept byte for byte";
    const auto listed = database.ListMessages(std::string("sam SAMPLE"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].body, LoweringOf("x").messages[0].body);
}

TEST_F(BbsDatabaseTest, MinutesStayWithinTheirField) {
    BbsDatabase database = BbsDatabase::Open(Path());
    // 32760 + 17 would be 32777, so the sum has to stop at 32767, the largest signed 16-bit value.
    ExecuteElsewhere("UPDATE users SET minutes_left = 32760");
    RunChanges changes;
    changes.callerName = "Sam Sample";
    changes.minutesDelta = 17;
    database.SaveRunChanges(changes);
    EXPECT_EQ(QueryInteger("SELECT minutes_left FROM users"), 32767);
}

TEST_F(BbsDatabaseTest, WritesNothingWhenTheCallerIsGone) {
    BbsDatabase database = BbsDatabase::Open(Path());
    ExecuteElsewhere("DELETE FROM users");
    EXPECT_THROW(database.SaveRunChanges(LoweringOf("Sam Sample")), HostError);
    EXPECT_EQ(QueryInteger("SELECT count(*) FROM messages"), 0) << "the message went with the rolled-back change";
}

TEST_F(BbsDatabaseTest, RefusesAFileThatIsNoBbsDatabase) {
    ExecuteElsewhere("DROP TABLE messages");
    EXPECT_THROW(BbsDatabase::Open(Path()), HostError);
    // A plain sqlite3_open may create a missing file, so the refusal alone is not enough and the
    // directory is checked as well.
    EXPECT_THROW(BbsDatabase::Open(dir_ / "missing.db"), HostError);
    EXPECT_FALSE(fs::exists(dir_ / "missing.db")) << "opening must not create a database";
}

TEST_F(BbsDatabaseTest, ChecksEveryTableAndColumnAtOpen) {
    // Each refusal is a part of the expected error text. The rename goes by way of x because
    // SQLite treats limits and LIMITS as one name, and for the same reason the result must still
    // open. An extra column does no harm either.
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
        // Every case starts from a newly created schema, so one case's change cannot cause the
        // next one's refusal.
        fs::remove(Path());
        BbsDatabase::Create(Path());
        ExecuteElsewhere(c.change);
        try {
            BbsDatabase::Open(Path());
            EXPECT_EQ(c.refusal, nullptr) << c.change << " was not refused";
        } catch (const HostError& error) {
            // This has to end the test, since the find below must not be given a null pointer.
            ASSERT_NE(c.refusal, nullptr) << c.change << ": " << error.what();
            EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
        }
    }
}

}  // namespace
