// The signals that stop a run (SIGHUP, SIGTERM, SIGINT), as a wait on
// another program sees them: a database server's answer must not be waited
// for after the sysop pressed Ctrl-C or the BBS ended its door. The
// program's own handler of them (the caller's line's) counts each here; a
// wait notes the count before it begins and ends once it has changed.
#pragma once

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdint>

namespace tolvane::host::base {

// How many stop signals came, SIGINT apart from the others.
struct StopSignalCount {
    std::uint32_t interrupts = 0;  // SIGINT
    std::uint32_t hangUps = 0;     // SIGHUP and SIGTERM

    bool operator==(const StopSignalCount&) const = default;
};

// For the handler: async-signal-safe.
void CountStopSignal(int signalNumber);

StopSignalCount StopSignalsSoFar();

// Holds the stop signals back for as long as it lives and lets them in only
// inside Poll, so that one that comes after a look at the count is not
// missed: it ends the poll (EINTR), or, with no handler installed, the
// program as it always would.
class StopSignalsHeld {
public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

    // ppoll until `deadline`: the number of ready descriptors, 0 at the
    // deadline, -1 with errno set (EINTR when a signal came).
    int Poll(pollfd* descriptors, nfds_t count, std::chrono::steady_clock::time_point deadline) const;

private:
    sigset_t outside_{};
};

}  // namespace tolvane::host::base
