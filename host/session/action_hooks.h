// Host action hooks: the sysop's own program for a host action the module
// asks for, DIR/actions/ and the action's name (TOLVANE_RAISE_ACTION_NAME or
// TOLVANE_LOWER_ACTION_NAME of the C header). A hook runs after the run's
// result is saved, without a shell, with the caller in its environment, no
// input and a time limit. What becomes of it is reported and never changes
// the run's result.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvane::host::session {

struct HookCall {
    std::string action;        // the host action's name
    std::string userName;      // UTF-8, as in bbs.db
    std::uint16_t node = 1;
    std::uint16_t oldLevel = 0;
    std::uint16_t newLevel = 0;
};

struct HookOutcome {
    std::filesystem::path program;
    bool ran = false;      // false: the file is there but was not run
    // false for a file without the execute bit, such as the examples init
    // writes: it was not tried, and only the summary names it; every other
    // outcome goes to the log
    bool executable = true;
    bool succeeded = false;
    std::string text;      // "exited with status 0", "was killed at the time limit of 10 s", ...
};

inline constexpr std::chrono::milliseconds kHookTimeLimit{10000};

// Whether an action's name can name a hook: letters, digits and '_' only,
// so that no name reaches outside DIR/actions.
bool IsHookName(const std::string& action);

// Runs actionsDir/ACTION when it is a regular file that may be trusted (see
// base::WhyNotTrusted, up to the BBS directory `bbsDir`); nullopt when there
// is none. The hook's standard output and error go to this program's
// standard error, away from the caller's screen.
std::optional<HookOutcome> RunActionHook(const std::filesystem::path& actionsDir, const std::filesystem::path& bbsDir,
                                         const HookCall& call,
                                         std::chrono::milliseconds timeLimit = kHookTimeLimit);

}  // namespace tolvane::host::session
