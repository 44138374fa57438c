// A child with a time limit: the bound holds whatever the child does, with a
// pidfd and with the fallback that polls waitpid. Each test that hangs hands
// the child a pipe as its output; the pipe's end of file is the event that
// every process holding it is gone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "host/base/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvane::host::base::ChildEnding;
using tolvane::host::base::ChildLaunch;
using tolvane::host::base::ChildResult;
using tolvane::host::base::ChildStream;
using tolvane::host::base::ChildWait;
using tolvane::host::base::RunChildWithin;

// How long a test waits for an event before it fails.
constexpr auto kEventBound = 60s;

class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe2(ends_, O_CLOEXEC), 0); }
    ~Pipe() {
        CloseWriteEnd();
        ::close(ends_[0]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int WriteEnd() const { return ends_[1]; }
    void CloseWriteEnd() {
        if (ends_[1] >= 0) ::close(ends_[1]);
        ends_[1] = -1;
    }

    // What comes through up to `stop` or the end of file; "(no end)" is
    // appended when neither came within kEventBound.
    std::string ReadUntil(char stop = '\0') {
        const auto deadline = std::chrono::steady_clock::now() + kEventBound;
        std::string text;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd readable{ends_[0], POLLIN, 0};
            if (::poll(&readable, 1, 1000) <= 0) continue;
            char byte = 0;
            if (::read(ends_[0], &byte, 1) != 1) return text;
            text += byte;
            if (stop != '\0' && byte == stop) return text;
        }
        return text + "(no end)";
    }
    // The rest, which ends only when no process holds the write end.
    std::string ReadToEnd() {
        CloseWriteEnd();
        return ReadUntil();
    }

private:
    int ends_[2] = {-1, -1};
};

ChildLaunch Launch(std::vector<std::string> arguments, ChildWait wait, std::chrono::milliseconds limit) {
    ChildLaunch launch;
    launch.arguments = std::move(arguments);
    // Away from the test's own output, which a process left behind by a
    // fault would hold open.
    launch.errors = ChildStream::File("/dev/null");
    launch.timeLimit = limit;
    launch.wait = wait;
    return launch;
}

ChildLaunch Script(const std::string& script, ChildWait wait, std::chrono::milliseconds limit) {
    return Launch({"/bin/sh", "-c", script}, wait, limit);
}

class BoundedChildTest : public ::testing::TestWithParam<ChildWait> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tolvane-child-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

TEST_P(BoundedChildTest, SaysHowAChildEndedWithinTheLimit) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        ChildEnding ending;
        std::optional<int> exitStatus;
        int signal;  // 0: none
        int error;
    } cases[] = {
        {"exit 0", {"/bin/sh", "-c", "exit 0"}, ChildEnding::kEnded, 0, 0, 0},
        {"exit 3", {"/bin/sh", "-c", "exit 3"}, ChildEnding::kEnded, 3, 0, 0},
        {"killed by itself", {"/bin/sh", "-c", "kill -KILL $$"}, ChildEnding::kEnded, std::nullopt, SIGKILL, 0},
        {"no such program", {(fs::temp_directory_path() / "no-such-program").string()}, ChildEnding::kNotStarted,
         std::nullopt, 0, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult result = RunChildWithin(Launch(c.arguments, GetParam(), kEventBound));
        EXPECT_EQ(result.ending, c.ending);
        EXPECT_EQ(result.ExitStatus(), c.exitStatus);
        if (c.signal != 0) {
            EXPECT_TRUE(WIFSIGNALED(result.waitStatus));
            EXPECT_EQ(WTERMSIG(result.waitStatus), c.signal);
        }
        EXPECT_EQ(result.error, c.error);
    }
}

TEST_P(BoundedChildTest, HandsTheChildItsStreamsAndEnvironment) {
    ChildLaunch launch =
        Script("read line; echo \"[$line] $GIVEN $HOME\"; echo said >&2; test ! -t 0", GetParam(), kEventBound);
    launch.environment = {"GIVEN=given"};
    launch.output = ChildStream::File(dir_ / "out");
    launch.errors = ChildStream::File(dir_ / "errors");
    std::ofstream(dir_ / "out") << "old text that the child's output replaces";
    const ChildResult result = RunChildWithin(launch);
    EXPECT_EQ(result.ExitStatus(), 0) << "its input is not a terminal";
    std::string out, errors;
    std::getline(std::ifstream(dir_ / "out"), out, '\0');
    std::getline(std::ifstream(dir_ / "errors"), errors, '\0');
    EXPECT_EQ(out, "[] given \n") << "no input, and only the environment given";
    EXPECT_EQ(errors, "said\n");
    EXPECT_EQ(fs::status(dir_ / "errors").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_P(BoundedChildTest, KillsEverythingInTheChildsGroupAtTheLimit) {
    const struct {
        const char* name;
        const char* script;
    } cases[] = {
        {"a child that ignores SIGTERM", "trap '' TERM; kill -TERM $$; echo ready; exec sleep 600"},
        {"a grandchild that keeps the pipe open", "sh -c \"trap '' TERM; exec sleep 600\" & echo ready; wait"},
    };
    constexpr auto kLimit = 1000ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe output;
        ChildLaunch launch = Script(c.script, GetParam(), kLimit);
        launch.output = ChildStream::Descriptor(output.WriteEnd());
        const auto started = std::chrono::steady_clock::now();
        const ChildResult result = RunChildWithin(launch);
        EXPECT_GE(std::chrono::steady_clock::now() - started, kLimit);
        EXPECT_EQ(result.ending, ChildEnding::kKilledAtLimit);
        EXPECT_EQ(output.ReadToEnd(), "ready\n") << "all that held the pipe is gone";
    }
}

TEST_P(BoundedChildTest, AChildThatEndsInTimeIsNotWaitedForPastItsEnd) {
    // The sleep it leaves behind holds the pipe: the wait is for the child,
    // not for the end of its output.
    Pipe output;
    ChildLaunch launch = Script("sleep 600 & echo $!; exit 3", GetParam(), kEventBound);
    launch.output = ChildStream::Descriptor(output.WriteEnd());
    const ChildResult result = RunChildWithin(launch);
    EXPECT_EQ(result.ending, ChildEnding::kEnded);
    EXPECT_EQ(result.ExitStatus(), 3);
    const int left = std::stoi(output.ReadUntil('\n'));
    ASSERT_GT(left, 0);
    ::kill(left, SIGKILL);
    EXPECT_EQ(output.ReadToEnd(), "");
}

TEST_P(BoundedChildTest, AProcessInASessionOfItsOwnOutlivesTheKill) {
    Pipe output;
    ChildLaunch launch =
        Script("setsid sh -c 'echo $$; exec sleep 600 >/dev/null' & wait", GetParam(), 1000ms);
    launch.output = ChildStream::Descriptor(output.WriteEnd());
    const ChildResult result = RunChildWithin(launch);
    EXPECT_EQ(result.ending, ChildEnding::kKilledAtLimit);
    const std::string line = output.ReadToEnd();
    ASSERT_FALSE(line.empty());
    const int detached = std::stoi(line);
    ASSERT_GT(detached, 0);
    EXPECT_EQ(::kill(detached, 0), 0) << "the detached process lives";
    ::kill(detached, SIGKILL);
}

// Signals that interrupt the wait (a handler installed without SA_RESTART)
// neither end it early nor make it endless.
class InterruptedWait {
public:
    InterruptedWait() {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR1, &action, &old_);
    }
    ~InterruptedWait() { ::sigaction(SIGUSR1, &old_, nullptr); }
    InterruptedWait(const InterruptedWait&) = delete;
    InterruptedWait& operator=(const InterruptedWait&) = delete;

    // Runs `launch` on a thread of its own and interrupts its wait until it
    // returns, from the moment the child writes a line to `output`.
    ChildResult Run(const ChildLaunch& launch, Pipe& output, const std::function<void()>& onReady = {}) {
        std::promise<pthread_t> waiter;
        std::future<ChildResult> done = std::async(std::launch::async, [&] {
            waiter.set_value(::pthread_self());
            return RunChildWithin(launch);
        });
        const pthread_t thread = waiter.get_future().get();
        EXPECT_EQ(output.ReadUntil('\n'), "ready\n");
        for (int i = 0; i < 100; ++i) ::pthread_kill(thread, SIGUSR1);
        if (onReady) onReady();
        while (done.wait_for(1ms) != std::future_status::ready) ::pthread_kill(thread, SIGUSR1);
        return done.get();
    }

private:
    struct sigaction old_ {};
};

TEST_P(BoundedChildTest, SignalsDuringTheWaitNeitherEndItEarlyNorMakeItEndless) {
    InterruptedWait interrupted;
    {
        SCOPED_TRACE("a child that hangs");
        Pipe output;
        ChildLaunch launch = Script("echo ready; exec sleep 600", GetParam(), 1000ms);
        launch.output = ChildStream::Descriptor(output.WriteEnd());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(interrupted.Run(launch, output).ending, ChildEnding::kKilledAtLimit);
        EXPECT_GE(std::chrono::steady_clock::now() - started, 1000ms);
        EXPECT_EQ(output.ReadToEnd(), "");
    }
    {
        SCOPED_TRACE("a child that ends when told");
        const fs::path told = dir_ / "told";
        ASSERT_EQ(::mkfifo(told.c_str(), 0600), 0);
        Pipe output;
        ChildLaunch launch = Script("echo ready; read line < " + told.string() + "; exit 4", GetParam(), kEventBound);
        launch.output = ChildStream::Descriptor(output.WriteEnd());
        // Open for reading too, so that neither the open nor the write waits
        // for a child that is gone.
        const int tell = ::open(told.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(tell, 0);
        const ChildResult result = interrupted.Run(launch, output, [&] { EXPECT_EQ(::write(tell, "end\n", 4), 4); });
        ::close(tell);
        EXPECT_EQ(result.ending, ChildEnding::kEnded);
        EXPECT_EQ(result.ExitStatus(), 4);
    }
}

INSTANTIATE_TEST_SUITE_P(EachWait, BoundedChildTest, ::testing::Values(ChildWait::kPidfd, ChildWait::kPolling),
                         [](const auto& info) { return info.param == ChildWait::kPidfd ? "Pidfd" : "Polling"; });

}  // namespace
