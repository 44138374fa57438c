/*
 * Runs the program that stands for a host action, as a child process with a time limit, and puts
 * what became of it into words. RunActionHook checks in turn that the name is plain, that a
 * regular file is there, that it is executable and that it is trusted. A name or file that fails
 * the first two gives nullopt; the later checks give an outcome whose ran stays false. After the
 * start, the child's ending decides the text and whether the hook succeeded.
 */
#include "host/session/action_hooks.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "host/base/child_process.h"
#include "host/base/trusted_files.h"

extern char** environ;

namespace tolvane::host::session {
namespace {

// This program's environment without any TOLVANE_ variable, then the call's.
std::vector<std::string> HookEnvironment(const HookCall& call) {
    std::vector<std::string> environment;
    // The prefix test drops inherited TOLVANE_ variables, so the hook can't meet two entries for
    // one name, such as a stale TOLVANE_USER before the one added below.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "TOLVANE_", 8) != 0) environment.emplace_back(*entry);
    environment.push_back("TOLVANE_ACTION=" + call.action);
    environment.push_back("TOLVANE_USER=" + call.userName);
    environment.push_back(fmt::format("TOLVANE_NODE={}", call.node));
    environment.push_back(fmt::format("TOLVANE_OLD_LEVEL={}", call.oldLevel));
    environment.push_back(fmt::format("TOLVANE_NEW_LEVEL={}", call.newLevel));
    return environment;
}

// Takes the raw status of a wait call, not an exit code: on Linux 256 reads as "exited with status
// 1" and 9 as "was ended by signal 9".
std::string DescribeStatus(int status) {
    if (WIFEXITED(status)) return fmt::format("exited with status {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return fmt::format("was ended by signal {}", WTERMSIG(status));
    return "ended in an unknown way";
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
    // all_of is true for an empty range, so the empty name needs its own test; it would otherwise
    // lead to the actions directory itself.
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
    // stat follows links, so a link to a regular file counts as a hook, while a directory of that
    // name counts as none.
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

    base::ChildLaunch launch;
    // The program gets no arguments beyond its own path; the details of the call reach it through
    // the environment alone.
    launch.arguments = {outcome.program.string()};
    launch.environment = HookEnvironment(call);
    launch.output = base::ChildStream::Descriptor(STDERR_FILENO);
    launch.timeLimit = timeLimit;
    const base::ChildResult result = base::RunChildWithin(launch);
    if (result.ending == base::ChildEnding::kNotStarted) {
        outcome.text =
            fmt::format("could not be started: {}{}", std::strerror(result.error), StartFailureHint(result.error));
        return outcome;
    }
    // Set before the ending is told apart, so a hook killed at the limit counts as run but not as
    // succeeded.
    outcome.ran = true;
    if (result.ending == base::ChildEnding::kKilledAtLimit) {
        // Whole seconds are shown as such: 10000 gives "10 s", while 1500 gives "1500 ms".
        outcome.text = timeLimit.count() % 1000 == 0
                           ? fmt::format("was killed at the time limit of {} s", timeLimit.count() / 1000)
                           : fmt::format("was killed at the time limit of {} ms", timeLimit.count());
    } else if (result.ending == base::ChildEnding::kNotWaited) {
        outcome.text = "could not be waited for";
    } else {
        outcome.succeeded = result.ExitStatus() == 0;
        outcome.text = DescribeStatus(result.waitStatus);
    }
    return outcome;
}

}  // namespace tolvane::host::session
