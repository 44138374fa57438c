// The harness that starts programs for the end-to-end tests: what a child
// is handed, and a wait that gives up names what it waited for.
#include "cli_support.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tolvane::testing;
using namespace std::chrono_literals;

ChildSetup Running(const char* program, std::vector<std::string> environment = {}) {
    ChildSetup setup;
    setup.program = program;
    setup.environment = std::move(environment);
    return setup;
}

TEST(ChildProcessTest, GetsTheTestsSettingsOverThisProcessesEnvironment) {
    ::setenv("NO_COLOR", "1", 1);
    ::setenv("TOLVANE_HARNESS_KEPT", "kept", 1);
    ::setenv("TOLVANE_HARNESS_REPLACED", "old", 1);
    ::setenv("TOLVANE_HARNESS_REMOVED", "old", 1);
    // An entry "NAME=value" replaces what the child would inherit, and a bare "NAME" takes that
    // variable away.
    const ProgramResult env =
        RunningProgram({}, Running("/usr/bin/env", {"TOLVANE_HARNESS_REPLACED=new", "TOLVANE_HARNESS_REMOVED"}))
            .Wait();
    ::unsetenv("NO_COLOR");
    ASSERT_EQ(env.status, 0) << env.err;
    std::vector<std::string> lines = Lines(env.out);
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> ours;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(ours),
                 [](const std::string& line) { return line.starts_with("TOLVANE_HARNESS_") || line.starts_with("NO_COLOR"); });
    // NO_COLOR was set in this process and passes the filter above, so its absence here shows that
    // the harness withholds it from the child.
    EXPECT_EQ(ours, (std::vector<std::string>{"TOLVANE_HARNESS_KEPT=kept", "TOLVANE_HARNESS_REPLACED=new"}));
}

TEST(ChildProcessTest, StartsFromManyThreadsAtOnce) {
    // Each thread allocates while the others fork: a child that allocated
    // between fork and exec would wait for ever on a lock another thread held.
    std::vector<std::thread> threads;
    // One slot for each run: thread t writes only t * 20 to t * 20 + 19, so run 5 of thread 3
    // fills slot 65 and no lock is needed. A slot never written keeps -2, distinct from the -1 of
    // a program that did not exit normally.
    std::vector<int> statuses(8 * 20, -2);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &statuses] {
            for (int i = 0; i < 20; ++i) {
                std::vector<std::string> noise(100, std::string(64, 'x'));
                statuses[t * 20 + i] =
                    RunningProgram({"a", "b"}, Running("/bin/true", {"X=1"})).Wait(30s).status;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0), static_cast<long>(statuses.size()));
}

TEST(ChildProcessTest, AWaitThatGivesUpKillsTheProgramAndNamesIt) {
    ProgramResult result;
    // The exec turns the shell into the sleep, so no child of the shell outlives the kill. The
    // argument "two words" shows that the message quotes an argument holding a space. The macro
    // passes only when exactly one non-fatal failure contains the text.
    EXPECT_NONFATAL_FAILURE(result = RunningProgram({"-c", "exec sleep 60", "two words"}, Running("/bin/sh")).Wait(200ms),
                            "for /bin/sh -c 'exec sleep 60' 'two words'; it was killed");
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.status, -1);
}

TEST(ChildProcessTest, WaitForErrorSeesTheProgramsOwnLineOrItsEnd) {
    RunningProgram said({"-c", "echo one >&2; echo ready >&2; exec sleep 60"}, Running("/bin/sh"));
    EXPECT_TRUE(said.WaitForError("ready"));
    said.Kill();

    RunningProgram silent({"-c", "echo something else >&2"}, Running("/bin/sh"));
    // Starts as true so that the check below proves the call returned false.
    bool found = true;
    EXPECT_NONFATAL_FAILURE(found = silent.WaitForError("ready"), "it wrote:\nsomething else");
    EXPECT_FALSE(found);
    // The failed wait did not use up the program: its exit status can still be collected.
    EXPECT_EQ(silent.Wait().status, 0);
}

}  // namespace
