// Trying again what a moment's wait may mend: a busy or restarting server,
// or a lost connection. Every retry of the PostgreSQL user base goes through
// here, so that each is bounded the same way.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace tolvane::host::userbase_postgres {

// The pause before the second try, doubled before each later one up to
// `longest`.
struct RetryPauses {
    std::chrono::milliseconds first;
    std::chrono::milliseconds longest;
};

// Runs `attempt` and returns what it returns. While it throws an `Error`
// that `passes` says may pass, it is run again after a pause, unless that
// pause would end after `bound` from the first try: then the last error is
// thrown. Any other exception goes straight through.
template <typename Error, typename Attempt, typename Passes>
auto RetryWithin(std::chrono::milliseconds bound, RetryPauses pauses, Attempt attempt, Passes passes) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (std::chrono::milliseconds pause = pauses.first;; pause = std::min(pause * 2, pauses.longest)) {
        try {
            return attempt();
        } catch (const Error& error) {
            if (!passes(error) || std::chrono::steady_clock::now() + pause > deadline) throw;
        }
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace tolvane::host::userbase_postgres
