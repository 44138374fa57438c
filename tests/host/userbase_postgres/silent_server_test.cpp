// A network that falls silent between a run and its PostgreSQL server: no
// error, no closed connection, nothing at all comes back. Every wait on the
// server ends at its bound, and a stop signal ends one at once, in each
// phase of a run: connecting, reading, saving, and COMMIT's answer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"
#include "pg_proxy.h"
#include "pg_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::testing;

const std::string kSam = "Sam Sample";

// The program's bounds, shortened: 1 s to connect and for COMMIT's answer,
// 1 s of lock wait.
const std::vector<std::string> kShortBounds = {"TOLVANE_TEST_RETRY_BOUND_MS=1000", "TOLVANE_TEST_LOCK_WAIT_MS=1000"};

// A BBS directory on a throwaway database, and a hook that leaves a mark
// when it runs.
class SilentServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        TOLVANE_REQUIRE_TEST_SERVER();
        ASSERT_FALSE(folder_.Path().empty());
        database_.emplace();
        ASSERT_EQ(RunTolvane({"init", Bbs().string(), "--database", database_->ConnectionText()}).status, 0);
        WriteBytes(Bbs() / "actions" / "RATIO_DW", "#!/bin/sh\necho \"$@\" >> " + HookMark().string() + "\n");
        ASSERT_EQ(::chmod((Bbs() / "actions" / "RATIO_DW").c_str(), 0700), 0);
    }

    fs::path Bbs() const { return folder_.Path() / "bbs"; }
    fs::path HookMark() const { return folder_.Path() / "hook-ran"; }
    std::vector<std::string> RunArgs() const {
        return {"run", Bbs().string(), "--user", kSam, "--screen", "plain"};
    }
    std::string Log() const { return ReadBytes(Bbs() / "logs" / "host.log"); }
    std::string SamRow() const {
        return PgText(database_->ConnectionText(),
                      "SELECT security_level || '|' || minutes_left FROM users WHERE name = 'Sam Sample'");
    }
    std::int64_t Messages() const { return PgInteger(database_->ConnectionText(), "SELECT count(*) FROM messages"); }

    TemporaryFolder folder_;
    std::optional<ThrowawayDatabase> database_;
};

TEST_F(SilentServerTest, EachWaitEndsAtItsBound) {
    // With the bounds shortened: connecting 1 s, a statement the lock wait
    // (1 s) and 2 s more, COMMIT's answer 1 s and the question after it 1 s.
    const std::vector<std::string> audit = {"audit", Bbs().string()};
    const struct {
        const char* phase;
        ProxySetup proxy;
        std::vector<std::string> args;
        std::string failure;  // after "tolvane: " and the connection text
        bool logsNotOpened;   // the log's line for a user base that could not be opened
    } cases[] = {
        {"start-up", {ProxyFault::kSilentAtStartUp}, RunArgs(),
         ": cannot connect: the server did not answer within 1 s", true},
        {"the session's settings", {ProxyFault::kSilentAtQuery, "SET lock_timeout"}, RunArgs(),
         ": cannot connect: the server did not answer within 1 s", true},
        {"the caller's row", {ProxyFault::kSilentAtQuery, "FROM users WHERE"}, RunArgs(),
         ": the server did not answer within 3 s", false},
        {"the audit's copy of the users", {ProxyFault::kSilentInAnswer, "COPY ("}, audit,
         ": the server did not answer within 3 s", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        fs::remove(Bbs() / "logs" / "host.log");
        const PgProxy proxy(TestServerSocket(), c.proxy);
        const std::string text = proxy.ConnectionText(database_->Name());
        std::vector<std::string> environment = kShortBounds;
        environment.push_back("TOLVANE_DATABASE=" + text);
        ChildSetup setup;
        setup.environment = environment;
        const ProgramResult result = RunTolvaneWithin(std::chrono::seconds(30), c.args, setup);
        EXPECT_TRUE(proxy.Faulted());
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.status, 1);
        const std::vector<std::string> lines = Lines(result.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "tolvane: " + text + c.failure) << result.err;
        EXPECT_EQ(SamRow(), "20|45");
        EXPECT_EQ(Log().find("could not open the user base: " + text + c.failure) != std::string::npos,
                  c.logsNotOpened)
            << Log();
    }
}

TEST_F(SilentServerTest, CommitUnansweredIsTheOutcomeNotKnownAndNeverBusy) {
    const PgProxy proxy(TestServerSocket(), {ProxyFault::kSilentAtCommitAnswer});
    const std::string text = proxy.ConnectionText(database_->Name());
    std::vector<std::string> environment = kShortBounds;
    environment.push_back("TOLVANE_DATABASE=" + text);
    ChildSetup setup;
    setup.environment = environment;
    const ProgramResult result = RunTolvaneWithin(std::chrono::seconds(30), RunArgs(), setup);
    EXPECT_TRUE(proxy.Faulted());
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 1);
    // Said while it waits; then the question on a new connection meets the
    // same silence.
    EXPECT_EQ(Lines(result.err),
              (std::vector<std::string>{
                  "tolvane: " + text + " has not answered the commit yet; waiting for it (up to 1 s)",
                  "tolvane: the run's result may or may not be saved: " + text +
                      ": the server did not answer the commit within 1 s and could not be asked whether it took; "
                      "the run's changes were saved whole or not at all"}))
        << result.err;
    EXPECT_NE(Log().find("tolvane: the run for Sam Sample may or may not be saved: " + text +
                         ": the server did not answer the commit within 1 s"),
              std::string::npos)
        << Log();
    EXPECT_EQ(Log().find("nothing of the run"), std::string::npos) << Log();
    EXPECT_FALSE(fs::exists(HookMark())) << "a hook ran on a save not known to have taken";
}

// With the program's own bounds, which the run would wait out (32 s for a
// statement, 8 s and 8 s more for COMMIT), the signal must end it long before.
TEST_F(SilentServerTest, StopSignalEndsAWaitOnTheSilentServerAtOnce) {
    const struct {
        const char* phase;
        ProxySetup proxy;
        int signal;
        int status;
        std::string failure;  // the last line, with TEXT for the connection text
        bool nothingSaved;    // else it may or may not be
    } cases[] = {
        {"the save's change", {ProxyFault::kSilentAtQuery, "UPDATE users"}, SIGTERM, 1,
         "tolvane: the run's result could not be saved: TEXT: SIGHUP or SIGTERM ended the wait for the server's "
         "answer",
         true},
        {"the save's change", {ProxyFault::kSilentAtQuery, "UPDATE users"}, SIGINT, 130,
         "tolvane: the run was interrupted (SIGINT), nothing saved", true},
        {"COMMIT's answer", {ProxyFault::kSilentAtCommitAnswer}, SIGTERM, 1,
         "tolvane: the run's result may or may not be saved: TEXT: SIGHUP or SIGTERM ended the wait for the server's "
         "answer to the commit, so the server was not asked whether it took; the run's changes were saved whole or "
         "not at all",
         false},
        {"COMMIT's answer", {ProxyFault::kSilentAtCommitAnswer}, SIGINT, 1,
         "tolvane: the run's result may or may not be saved: TEXT: SIGINT ended the wait for the server's answer to "
         "the commit, so the server was not asked whether it took; the run's changes were saved whole or not at all",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.phase) + ", signal " + std::to_string(c.signal));
        PgSql(database_->ConnectionText(), "UPDATE users SET security_level = 20, minutes_left = 45 WHERE name = 'Sam Sample'");
        const PgProxy proxy(TestServerSocket(), c.proxy);
        const std::string text = proxy.ConnectionText(database_->Name());
        RunningProgram run(RunArgs(), {"TOLVANE_DATABASE=" + text});
        ASSERT_TRUE(proxy.WaitForFault());
        run.Signal(c.signal);
        const ProgramResult result = run.Wait(std::chrono::seconds(5));
        ASSERT_FALSE(result.timedOut) << "the signal did not end the wait";
        EXPECT_EQ(result.status, c.status) << result.err;
        std::string failure = c.failure;
        if (const std::size_t at = failure.find("TEXT"); at != std::string::npos) failure.replace(at, 4, text);
        const std::vector<std::string> lines = Lines(result.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), failure) << result.err;
        if (c.nothingSaved) {
            EXPECT_EQ(SamRow(), "20|45");
        }
        EXPECT_FALSE(fs::exists(HookMark()));
    }
}

}  // namespace
