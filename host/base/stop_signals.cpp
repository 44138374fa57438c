/*
 * Counts stop signals in two process-wide counters and blocks them in a thread except while it
 * waits. The constructor saves the thread's signal mask, Poll lends that mask to ppoll and the
 * destructor puts it back, so an object must end on the thread that made it. The handler and the
 * waiting code meet only in the counters.
 */
#include "host/base/stop_signals.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>

namespace tolvane::host::base {
namespace {

volatile sig_atomic_t interruptsCounted = 0;
volatile sig_atomic_t hangUpsCounted = 0;

sigset_t StopSignalSet() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

}  // namespace

void CountStopSignal(int signalNumber) {
    if (signalNumber == SIGINT) interruptsCounted = interruptsCounted + 1;
    else hangUpsCounted = hangUpsCounted + 1;
}

StopSignalCount StopSignalsSoFar() {
    return {static_cast<std::uint32_t>(interruptsCounted), static_cast<std::uint32_t>(hangUpsCounted)};
}

StopSignalsHeld::StopSignalsHeld() {
    const sigset_t stopSignals = StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &stopSignals, &outside_);
}

StopSignalsHeld::~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &outside_, nullptr); }

int StopSignalsHeld::Poll(pollfd* descriptors, nfds_t count, std::chrono::steady_clock::time_point deadline) const {
    // ppoll refuses a negative timeout with EINVAL, so a deadline already past becomes zero: one
    // look without waiting.
    const auto left = std::max(std::chrono::steady_clock::duration::zero(), deadline - std::chrono::steady_clock::now());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    // 2.5 s left becomes 2 seconds and 500000000 nanoseconds.
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
    return ::ppoll(descriptors, count, &timeout, &outside_);
}

}  // namespace tolvane::host::base
