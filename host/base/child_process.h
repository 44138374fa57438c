// Another program started by the host with a time limit: a sysop's action
// hook, or the web view's own `tolvane check` and dry runs.
//
// The program runs directly, never through a shell, with its standard input
// on /dev/null, in a process group of its own, so that the limit ends what it
// started too. RunChildWithin never waits without end: the child is waited
// for until the limit, then its whole process group is killed with SIGKILL
// (which nothing can ignore) and its end is waited for a few seconds more. A
// process the child moved into a session of its own is out of that group and
// outlives the kill.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::host::base {

// Where the child's standard output or error goes.
struct ChildStream {
    int descriptor = -1;         // one of this program's descriptors, handed on; -1: `file`
    std::filesystem::path file;  // created or emptied for the child, mode 0600

    static ChildStream Descriptor(int descriptor) { return {descriptor, {}}; }
    static ChildStream File(std::filesystem::path file) { return {-1, std::move(file)}; }
};

// How the end of the child is waited for.
enum class ChildWait : std::uint8_t {
    // A pidfd and poll(2): woken the moment it ends. Where the kernel gives
    // no pidfd, kPolling.
    kPidfd,
    // waitpid(2) without blocking at intervals growing to 20 ms; chosen by
    // the tests, to run the fallback on a kernel that has pidfds.
    kPolling,
};

struct ChildLaunch {
    // The program's path first; no PATH search.
    std::vector<std::string> arguments;
    // NAME=VALUE entries; nullopt: this program's own environment.
    std::optional<std::vector<std::string>> environment;
    ChildStream output = ChildStream::Descriptor(STDOUT_FILENO);
    ChildStream errors = ChildStream::Descriptor(STDERR_FILENO);
    std::chrono::milliseconds timeLimit{0};
    ChildWait wait = ChildWait::kPidfd;
};

enum class ChildEnding : std::uint8_t {
    kEnded,          // before the limit; waitStatus says how
    kKilledAtLimit,  // its process group was killed at the limit
    kNotStarted,     // error says why (exec's reason included)
    kNotWaited,      // waitpid(2) failed with error, as it does when SIGCHLD is ignored
};

struct ChildResult {
    ChildEnding ending = ChildEnding::kNotStarted;
    int waitStatus = 0;  // for kEnded, as waitpid(2) gives it
    int error = 0;       // the system's error number, for kNotStarted and kNotWaited

    // The status it exited with, or nullopt when it ended any other way.
    std::optional<int> ExitStatus() const;
};

// Starts `launch.arguments[0]` and waits for its end within
// `launch.timeLimit`. Safe to call from several threads at once.
ChildResult RunChildWithin(const ChildLaunch& launch);

}  // namespace tolvane::host::base
