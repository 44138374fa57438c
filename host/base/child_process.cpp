#include "host/base/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <thread>

extern char** environ;

namespace tolvane::host::base {
namespace {

using Clock = std::chrono::steady_clock;

// How long a killed child is given to be reaped. SIGKILL takes effect at
// once unless the process is stuck in the kernel (a hung network mount):
// then it is left unreaped rather than waited for without end.
constexpr std::chrono::seconds kReapGrace{5};

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

void AddStream(posix_spawn_file_actions_t& actions, const ChildStream& stream, int number) {
    if (stream.descriptor < 0)
        posix_spawn_file_actions_addopen(&actions, number, stream.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    else if (stream.descriptor != number)
        posix_spawn_file_actions_adddup2(&actions, stream.descriptor, number);
}

// Starts the child into `pid`: 0, or the system's reason it did not start.
int Spawn(const ChildLaunch& launch, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    AddStream(actions, launch.output, STDOUT_FILENO);
    AddStream(actions, launch.errors, STDERR_FILENO);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<std::string> arguments = launch.arguments;
    std::vector<std::string> environment = launch.environment.value_or(std::vector<std::string>());
    std::vector<char*> argumentPointers = Pointers(arguments);
    std::vector<char*> environmentPointers = Pointers(environment);
    const int error = ::posix_spawn(&pid, argumentPointers[0], &actions, &attributes, argumentPointers.data(),
                                    launch.environment ? environmentPointers.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error;
}

// What waiting for the child came to before a deadline.
struct Waited {
    bool ended = false;  // reaped, or waitpid failed (error)
    int status = 0;
    int error = 0;
};

// Reaps the child if it has ended; false while it runs.
bool TryReap(pid_t pid, Waited& waited) {
    while (true) {
        const pid_t done = ::waitpid(pid, &waited.status, WNOHANG);
        if (done == pid) return waited.ended = true;
        if (done == 0) return false;
        if (errno != EINTR) {
            waited.error = errno;
            return waited.ended = true;
        }
    }
}

void WaitByPolling(pid_t pid, Clock::time_point deadline, Waited& waited) {
    auto nap = std::chrono::milliseconds(1);
    while (!TryReap(pid, waited) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::min<Clock::duration>(nap, deadline - Clock::now()));
        nap = std::min(nap * 2, std::chrono::milliseconds(20));
    }
}

// False when the pidfd cannot be polled, for the caller to poll waitpid instead.
bool WaitByPidfd(int pidfd, pid_t pid, Clock::time_point deadline, Waited& waited) {
    if (TryReap(pid, waited)) return true;
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return true;
        pollfd ended{pidfd, POLLIN, 0};
        const int ready = ::poll(&ended, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
        if (ready < 0 && errno != EINTR) return false;
        // Readable yet nothing to reap would wake every poll at once.
        if (ready > 0) return TryReap(pid, waited);
    }
}

class ChildWaiter {
public:
    ChildWaiter(pid_t pid, ChildWait method) : pid_(pid) {
        if (method == ChildWait::kPidfd) pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    }
    ~ChildWaiter() {
        if (pidfd_ >= 0) ::close(pidfd_);
    }
    ChildWaiter(const ChildWaiter&) = delete;
    ChildWaiter& operator=(const ChildWaiter&) = delete;

    Waited WaitUntil(Clock::time_point deadline) {
        Waited waited;
        if (pidfd_ >= 0 && WaitByPidfd(pidfd_, pid_, deadline, waited)) return waited;
        WaitByPolling(pid_, deadline, waited);
        return waited;
    }

private:
    pid_t pid_;
    int pidfd_ = -1;
};

}  // namespace

std::optional<int> ChildResult::ExitStatus() const {
    if (ending != ChildEnding::kEnded || !WIFEXITED(waitStatus)) return std::nullopt;
    return WEXITSTATUS(waitStatus);
}

ChildResult RunChildWithin(const ChildLaunch& launch) {
    ChildResult result;
    pid_t pid = -1;
    if (launch.arguments.empty()) {
        result.error = EINVAL;
        return result;
    }
    if (const int error = Spawn(launch, pid); error != 0) {
        result.error = error;
        return result;
    }
    ChildWaiter waiter(pid, launch.wait);
    const Waited waited = waiter.WaitUntil(Clock::now() + launch.timeLimit);
    if (waited.ended) {
        result.ending = waited.error == 0 ? ChildEnding::kEnded : ChildEnding::kNotWaited;
        result.waitStatus = waited.status;
        result.error = waited.error;
        return result;
    }
    // Unreaped, the child still holds its pid and its group's number, so
    // neither can have gone to another process. The second kill reaches a
    // child that left its group.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    waiter.WaitUntil(Clock::now() + kReapGrace);
    result.ending = ChildEnding::kKilledAtLimit;
    return result;
}

}  // namespace tolvane::host::base
