// Running the built `tolvane` program on temporary BBS directories.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::testing {

struct ProgramResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
    bool timedOut = false;  // killed at the end of its wait
};

// What the child runs under, besides its arguments and environment.
struct ChildSetup {
    std::vector<std::string> environment;
    // RLIMIT_FSIZE, with SIGXFSZ ignored: a write past it fails with EFBIG,
    // as it would on a full disk.
    std::optional<std::uint64_t> fileSizeLimit;
    std::optional<uid_t> user;  // run as this user and its group (needs root)
    // Another copy of the program to run in place of the built one, e.g. one
    // that a user without access to the build tree may execute.
    std::optional<std::filesystem::path> program;
    std::filesystem::path input = "/dev/null";
    // Killed when the thread that started it ends: for a server, which a
    // test program that dies (a signal, ctest's time-out) would otherwise
    // leave listening. Not for a program another thread starts and leaves.
    bool endsWithStarter = false;
};

// The setup of a server a test starts: it ends with the test program.
inline ChildSetup ServerChild() {
    ChildSetup setup;
    setup.endsWithStarter = true;
    return setup;
}

// A started program, its standard input /dev/null or the file `input`, its
// output into files. A wait that outlasts its limit kills the program and
// fails the test with the program's command line.
class RunningProgram {
public:
    RunningProgram(const std::vector<std::string>& args, const std::vector<std::string>& environment = {},
                   const std::filesystem::path& input = "/dev/null");
    RunningProgram(const std::vector<std::string>& args, const ChildSetup& setup);
    RunningProgram(RunningProgram&& other) noexcept;
    RunningProgram& operator=(RunningProgram&&) = delete;
    ~RunningProgram();
    // Waits at most 100 s.
    ProgramResult Wait();
    // Waits at most `limit`; a program still running then is killed and
    // the result says it timed out.
    ProgramResult Wait(std::chrono::milliseconds limit);
    // Waits until the program's standard error holds `text`: for a test
    // that acts once the program has reached a point it reports. False,
    // with a failure, when the program ends or `limit` passes first.
    bool WaitForError(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(60));
    void Kill();
    void Signal(int signalNumber);
    // How far the program read its standard input (it shares the open file).
    long InputRead() const;

private:
    // The ended program's status (when `ended`) and its output files, which go.
    ProgramResult Collect(bool ended, int status);

    pid_t pid_ = -1;
    int pidfd_ = -1;  // readable once the program has ended
    int input_ = -1;
    std::filesystem::path outFile_;
    std::filesystem::path errFile_;
    std::string command_;  // for the messages of a wait that gives up
};

// Checks `condition` until it holds, in short naps, for at most `limit`: for
// a state that only a query shows (a lock waited for, a row written by
// another process). False, with a failure naming `what`, when it never held.
bool WaitUntil(const std::function<bool()>& condition, const std::string& what,
               std::chrono::milliseconds limit = std::chrono::seconds(60));

// A TCP port that nothing listens on at this moment on the IPv4 `address`,
// for a test server; -1 when none can be had.
int FreePort(const char* address = "127.0.0.1");

// The path of the program under test.
std::string TolvaneProgram();

// How to run a program with `dir` mounted read-only over itself in a mount
// namespace of its own, the way a service under ProtectSystem=strict sees
// its files: the words to put before the program and its arguments (root
// needs only a mount namespace; another user a user namespace too, where
// the machine allows one). Empty when this machine cannot.
std::vector<std::string> ReadOnlyMountWords(const std::filesystem::path& dir);

// The program and `module` copied into `dir` at the same places relative to
// each other, so that the copy finds its module as the program does, and
// readable by all: for a user who cannot reach the build tree.
struct ProgramCopy {
    std::filesystem::path program;
    std::filesystem::path module;
};
ProgramCopy CopyProgramAndModule(const std::filesystem::path& dir, const std::filesystem::path& module);

// Runs `tolvane ARGS...` to its end.
ProgramResult RunTolvane(const std::vector<std::string>& args, const std::vector<std::string>& environment = {});
// The same, killed after `limit`: for runs that must not hang.
ProgramResult RunTolvaneWithin(std::chrono::milliseconds limit, const std::vector<std::string>& args,
                               const ChildSetup& setup = {});

std::string ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);

// Lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// One SQL statement on a bbs.db; fails the test on error.
void Sql(const std::filesystem::path& database, const std::string& statement);
// The first column of the first row as an integer, text or bytes.
std::int64_t SqlInteger(const std::filesystem::path& database, const std::string& query);
std::string SqlText(const std::filesystem::path& database, const std::string& query);

// A test on a temporary folder of its own, removed afterwards, holding the
// BBS directory `bbs` made with `tolvane init`.
class InitialisedBbsTest : public ::testing::Test {
protected:
    // `folderPrefix` names the temporary folder, so that one left behind
    // tells which tests made it.
    explicit InitialisedBbsTest(std::string folderPrefix) : folderPrefix_(std::move(folderPrefix)) {}
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path base_;
    std::filesystem::path bbs_;

private:
    std::string folderPrefix_;
};

// A folder of its own in the temporary folder, removed with all it holds at
// the end of its scope; Path() is empty when it could not be made.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& prefix = "tolvane-test");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// What a run's summary on stderr says it changed.
struct ReportedRun {
    std::string caller;
    int status = -1;
    std::string err;
    std::int64_t levelBefore = 0, levelAfter = 0, minutesBefore = 0, minutesAfter = 0;
    bool messagePosted = false;
};
ReportedRun ReadSummary(const std::string& caller, const ProgramResult& result);

}  // namespace tolvane::testing
