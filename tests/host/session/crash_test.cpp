// End to end: `tolvane run` killed with SIGKILL at random points. A killed
// run saves all of its result (level, minutes, message and history row) or
// none of it, never damages bbs.db, and leaves nothing that the next run on
// its node would take for its own.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "run_report.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::testing;
using namespace std::chrono_literals;

const std::string kSam = "Sam Sample";

// PRAGMA integrity_check on a connection that may write, as the next run's
// is: a killed run's hot journal is rolled back first.
std::string IntegrityCheck(const fs::path& database) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        result = sqlite3_errmsg(db);
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        else
            result = sqlite3_errmsg(db);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

void ResetSam(const TemporaryBbs& bbs) {
    Sql(bbs.Db(), "UPDATE users SET security_level = 20, minutes_left = 45 WHERE name = 'Sam Sample';"
                  "DELETE FROM messages; DELETE FROM level_changes");
}

TEST(CrashTest, KilledRunsSaveAllOrNothingAndTheNodeRecovers) {
    TemporaryBbs bbs;
    const std::vector<std::string> args = bbs.RunArgs(kSam, 1);
    const std::string body = bbs.Template("ratio.dwn") + kTearLine;

    // How long a whole run takes here (the median of five): the kills fall
    // anywhere within it.
    std::vector<long> durations;
    for (int i = 0; i < 5; ++i) {
        ResetSam(bbs);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(RunningProgram(args).Wait(30s).status, 0);
        durations.push_back(static_cast<long>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()));
    }
    std::sort(durations.begin(), durations.end());
    const std::chrono::microseconds whole(durations[2]);

    std::mt19937 random(20261222);
    // On a busy machine a run's length changes as the test goes on: the
    // window the kills fall in shrinks while runs end before their kill and
    // grows while they are killed, so that about half the runs are killed
    // at any point of their course.
    double window = static_cast<double>(whole.count());
    // The loop ends on counts, not on a clock: a slow machine takes longer
    // over the same hundred kills (ctest's time-out is the bound).
    int kills = 0, killedAfterSaving = 0, attempts = 0;
    while (kills < 100 && attempts < 1000) {
        ++attempts;
        ResetSam(bbs);
        RunningProgram run(args);
        std::uniform_int_distribution<long> delay(0, static_cast<long>(window));
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        run.Kill();
        const ProgramResult result = run.Wait(30s);
        ASSERT_FALSE(result.timedOut);
        kills += result.status == -1;
        window = std::clamp(window * (result.status == -1 ? 1.1 : 0.8), 200.0, 4.0 * static_cast<double>(whole.count()));

        SCOPED_TRACE("attempt " + std::to_string(attempts));
        ASSERT_EQ(IntegrityCheck(bbs.Db()), "ok");
        const std::int64_t level = SqlInteger(bbs.Db(), "SELECT security_level FROM users WHERE name = 'Sam Sample'");
        const std::int64_t minutes = SqlInteger(bbs.Db(), "SELECT minutes_left FROM users WHERE name = 'Sam Sample'");
        const std::int64_t messages = SqlInteger(bbs.Db(), "SELECT count(*) FROM messages");
        const std::int64_t changes = SqlInteger(bbs.Db(), "SELECT count(*) FROM level_changes");
        if (level == 19) {
            killedAfterSaving += result.status == -1;
            EXPECT_EQ(minutes, 62);
            ASSERT_EQ(messages, 1);
            EXPECT_EQ(SqlText(bbs.Db(), "SELECT body FROM messages"), body);
            ASSERT_EQ(changes, 1);
            EXPECT_EQ(SqlText(bbs.Db(),
                              "SELECT user_name || ' ' || node || ' ' || old_level || '>' || new_level || ' ' || "
                              "minutes_before || '>' || minutes_after FROM level_changes"),
                      "Sam Sample 1 20>19 45>62");
        } else {
            EXPECT_EQ(level, 20);
            EXPECT_EQ(minutes, 45);
            EXPECT_EQ(messages, 0);
            EXPECT_EQ(changes, 0);
        }
    }
    EXPECT_GE(kills, 100) << "only " << kills << " of " << attempts << " runs were killed while running";
    RecordProperty("kills", kills);
    RecordProperty("attempts", attempts);
    RecordProperty("killed_after_saving", killedAfterSaving);
    RecordProperty("run_microseconds", static_cast<int>(whole.count()));

    // The node is free at once and the next run is whole, with nothing of
    // a killed run's body even when its own template is missing.
    ResetSam(bbs);
    fs::remove(bbs.Dir() / "system" / "ratio.dwn");
    std::vector<std::string> next = args;
    next.insert(next.end(), {"--node-wait", "0"});
    const ProgramResult recovered = RunningProgram(next).Wait(30s);
    ASSERT_EQ(recovered.status, 0) << recovered.err;
    EXPECT_EQ(SqlInteger(bbs.Db(), "SELECT security_level FROM users WHERE name = 'Sam Sample'"), 19);
    EXPECT_EQ(SqlText(bbs.Db(), "SELECT body FROM messages"), kTearLine);
    EXPECT_EQ(SqlInteger(bbs.Db(), "SELECT count(*) FROM level_changes"), 1);
}

}  // namespace
