// End to end: many runs at once on one bbs.db, on many nodes and on one.
// Whatever the interleaving, no update is lost and no caller is handed
// another caller's message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli_support.h"
#include "run_report.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::testing;
using namespace std::chrono_literals;

struct Started {
    std::string caller;
    RunningProgram program;
};

// Runs every (caller, node) of `round` at once and returns their reports.
std::vector<RunReport> RunAtOnce(const TemporaryBbs& bbs, const std::vector<std::pair<std::string, int>>& round,
                                 const std::vector<std::string>& extra = {}) {
    std::vector<Started> started;
    for (const auto& [caller, node] : round) {
        std::vector<std::string> args = bbs.RunArgs(caller, node);
        args.insert(args.end(), extra.begin(), extra.end());
        started.push_back({caller, RunningProgram(args)});
    }
    std::vector<RunReport> reports;
    for (Started& run : started) {
        const ProgramResult result = run.program.Wait(50s);
        EXPECT_FALSE(result.timedOut) << run.caller;
        EXPECT_EQ(result.status, 0) << run.caller << ": " << result.err;
        const std::optional<RunReport> report = ParseRunReport(result.err);
        EXPECT_TRUE(report) << result.err;
        if (report) reports.push_back(*report);
    }
    return reports;
}

TEST(ConcurrencyTest, EightNodesAtOnceLoseNoUpdate) {
    // 100 callers who each lose a level and gain 17 minutes; each is run
    // twice, by two nodes in the same round, so both runs may read the same
    // row before either saves.
    TemporaryBbs bbs;
    bbs.AddCallersLike("Sam Sample", "Many", 100);
    constexpr int kNodes = 8;
    constexpr int kRuns = 25;
    std::vector<RunReport> reports;
    for (int run = 0; run < kRuns; ++run) {
        std::vector<std::pair<std::string, int>> round;
        for (int node = 1; node <= kNodes; ++node)
            round.emplace_back("Many " + std::to_string(((node - 1) % 4) * kRuns + run + 1), node);
        for (const RunReport& report : RunAtOnce(bbs, round)) reports.push_back(report);
    }
    ASSERT_EQ(reports.size(), std::size_t{kNodes * kRuns});

    struct Sums {
        std::int64_t minutes = 0, lowestLevel = 20, messages = 0;
    };
    std::map<std::string, Sums> byCaller;
    std::int64_t levelChanges = 0;
    for (const RunReport& report : reports) {
        Sums& sums = byCaller[report.caller];
        sums.minutes += report.minutesAfter - report.minutesBefore;
        sums.lowestLevel = std::min(sums.lowestLevel, report.levelAfter);
        sums.messages += report.messages;
        levelChanges += report.levelAfter != report.levelBefore;
    }
    ASSERT_EQ(byCaller.size(), 100u);
    for (const auto& [caller, sums] : byCaller) {
        SCOPED_TRACE(caller);
        const std::string row = " FROM users WHERE name = '" + caller + "'";
        EXPECT_EQ(SqlInteger(bbs.Db(), "SELECT minutes_left" + row), 45 + sums.minutes);
        EXPECT_EQ(SqlInteger(bbs.Db(), "SELECT security_level" + row), sums.lowestLevel);
        EXPECT_EQ(SqlInteger(bbs.Db(), "SELECT count(*) FROM messages WHERE recipient = '" + caller + "'"),
                  sums.messages);
    }
    EXPECT_GE(levelChanges, 100);
    // One line a run: the module's for each change, the host's for a run that changed nothing.
    const std::vector<std::string> log = Lines(ReadBytes(bbs.Dir() / "logs" / "host.log"));
    EXPECT_EQ(log.size(), reports.size());
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) { return line.find(": TOLVANE: ") != std::string::npos; }),
              levelChanges);
    EXPECT_EQ(SqlText(bbs.Db(), "PRAGMA integrity_check"), "ok");
}

TEST(ConcurrencyTest, RunsOnOneNodeTakeTurnsAndKeepTheirOwnBodies) {
    // Sixteen callers on node 1 at once, half lowered and half raised, so a
    // body taken from the wrong run would carry the other template.
    TemporaryBbs bbs;
    constexpr int kRounds = 3;
    constexpr int kEach = 8;
    bbs.AddCallersLike("Sam Sample", "Down", kRounds * kEach);
    bbs.AddCallersLike("Ann Upload", "Up", kRounds * kEach);
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::pair<std::string, int>> callers;
        for (int i = 1; i <= kEach; ++i) {
            callers.emplace_back("Down " + std::to_string(round * kEach + i), 1);
            callers.emplace_back("Up " + std::to_string(round * kEach + i), 1);
        }
        for (const RunReport& report : RunAtOnce(bbs, callers, {"--node-wait", "60"}))
            EXPECT_EQ(report.messages, 1) << report.caller;
    }
    const std::string down = bbs.Template("ratio.dwn") + kTearLine;
    const std::string up = bbs.Template("ratio.up") + kTearLine;
    EXPECT_EQ(SqlInteger(bbs.Db(), "SELECT count(*) FROM messages"), 2 * kRounds * kEach);
    for (int i = 1; i <= kRounds * kEach; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(SqlText(bbs.Db(), "SELECT body FROM messages WHERE recipient = 'Down " + n + "'"), down) << n;
        EXPECT_EQ(SqlText(bbs.Db(), "SELECT body FROM messages WHERE recipient = 'Up " + n + "'"), up) << n;
        EXPECT_EQ(SqlInteger(bbs.Db(), "SELECT security_level FROM users WHERE name = 'Down " + n + "'"), 19);
        EXPECT_EQ(SqlInteger(bbs.Db(), "SELECT security_level FROM users WHERE name = 'Up " + n + "'"), 20);
    }
}

TEST(ConcurrencyTest, BusyNodeFailsAfterItsWaitWithNothingChanged) {
    TemporaryBbs bbs;
    const fs::path nodeDir = bbs.Dir() / "msgtmp" / "1";
    fs::create_directories(nodeDir);
    const int held = ::open((nodeDir / "LOCK").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const std::string dbBefore = ReadBytes(bbs.Db());

    std::vector<std::string> args = bbs.RunArgs("Sam Sample", 1);
    args.insert(args.end(), {"--node-wait", "1"});
    const ProgramResult busy = RunningProgram(args).Wait(30s);
    EXPECT_EQ(busy.status, 1) << busy.err;
    ASSERT_EQ(Lines(busy.err).size(), 1u) << busy.err;
    EXPECT_NE(busy.err.find("node 1 is busy"), std::string::npos) << busy.err;
    EXPECT_TRUE(busy.out.empty()) << "the module ran";
    EXPECT_EQ(ReadBytes(bbs.Db()), dbBefore);
    EXPECT_FALSE(fs::exists(bbs.Dir() / "system" / "USERDOES.1"));

    // Another node is free meanwhile, and node 1 is once the lock goes.
    EXPECT_EQ(RunningProgram(bbs.RunArgs("Ann Upload", 2)).Wait(30s).status, 0);
    ::close(held);
    const ProgramResult freed = RunningProgram(args).Wait(30s);
    EXPECT_EQ(freed.status, 0) << freed.err;
    EXPECT_EQ(SqlInteger(bbs.Db(), "SELECT security_level FROM users WHERE name = 'Sam Sample'"), 19);
}

}  // namespace
