#include "host/session/action_hooks.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "host/base/trusted_files.h"

extern char** environ;

namespace tolvane::host::session {
namespace {

// This program's environment without any TOLVANE_ variable, then the call's.
std::vector<std::string> HookEnvironment(const HookCall& call) {
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "TOLVANE_", 8) != 0) environment.emplace_back(*entry);
    environment.push_back("TOLVANE_ACTION=" + call.action);
    environment.push_back("TOLVANE_USER=" + call.userName);
    environment.push_back("TOLVANE_NODE=" + std::to_string(call.node));
    environment.push_back("TOLVANE_OLD_LEVEL=" + std::to_string(call.oldLevel));
    environment.push_back("TOLVANE_NEW_LEVEL=" + std::to_string(call.newLevel));
    return environment;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::string DescribeStatus(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("was ended by signal ") + std::to_string(WTERMSIG(status));
    return "ended in an unknown way";
}

// The hook's status, or nullopt when it outlived the limit and was killed
// with everything it started.
std::optional<int> WaitWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto nap = std::chrono::milliseconds(1);
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(nap);
        nap = std::min(nap * 2, std::chrono::milliseconds(20));
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
}

// What to do about a hook the system would not start, by its reason.
std::string StartFailureHint(int error) {
    switch (error) {
        case ENOEXEC: return " (a script needs a first line naming its interpreter, such as #!/bin/sh)";
        case ENOENT: return " (the interpreter its #! line names is not there)";
        case EACCES: return " (it, or the interpreter its #! line names, lacks the execute bit or is on a file system "
                            "mounted noexec)";
        default: return {};
    }
}

}  // namespace

bool IsHookName(const std::string& action) {
    return !action.empty() && std::all_of(action.begin(), action.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

std::optional<HookOutcome> RunActionHook(const std::filesystem::path& actionsDir, const std::filesystem::path& bbsDir,
                                         const HookCall& call, std::chrono::milliseconds timeLimit) {
    if (!IsHookName(call.action)) return std::nullopt;
    HookOutcome outcome;
    outcome.program = actionsDir / call.action;
    struct stat info {};
    if (::stat(outcome.program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (::access(outcome.program.c_str(), X_OK) != 0) {
        outcome.executable = false;
        outcome.text = "is not executable, so it was not run (chmod +x it to run it)";
        return outcome;
    }
    // Someone else could have put anything there: it would run as the BBS user.
    if (const std::optional<base::Distrust> distrust = base::WhyNotTrusted(outcome.program, bbsDir)) {
        outcome.text = "was not run: " + distrust->reason + " (" + distrust->remedy + ")";
        return outcome;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawnattr_init(&attributes);
    // Its own process group, so that the time limit ends what it started too.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::string program = outcome.program.string();
    std::vector<std::string> arguments = {program};
    std::vector<std::string> environment = HookEnvironment(call);
    std::vector<char*> argumentPointers = Pointers(arguments);
    std::vector<char*> environmentPointers = Pointers(environment);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argumentPointers.data(),
                                    environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        outcome.text = std::string("could not be started: ") + std::strerror(error) + StartFailureHint(error);
        return outcome;
    }
    outcome.ran = true;
    const std::optional<int> status = WaitWithin(pid, timeLimit);
    if (!status) {
        outcome.text = "was killed at the time limit of " +
                       (timeLimit.count() % 1000 == 0 ? std::to_string(timeLimit.count() / 1000) + " s"
                                                      : std::to_string(timeLimit.count()) + " ms");
    } else if (*status == -1) {
        outcome.text = "could not be waited for";
    } else {
        outcome.succeeded = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
        outcome.text = DescribeStatus(*status);
    }
    return outcome;
}

}  // namespace tolvane::host::session
