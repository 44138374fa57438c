// The signals that end a caller's session while the module runs: SIGHUP
// (the line dropped) and SIGTERM (the BBS ending its door) hang the caller
// up, SIGINT (the sysop's Ctrl-C) breaks the run off. None of them kills the
// program: the handlers only note the signal and wake whatever waits on the
// line, or count it for a wait on the database server (base/stop_signals.h),
// so the run can still finish and save, or refuse to.
#pragma once

#include <signal.h>

#include <memory>

#include "host/base/host_error.h"

namespace tolvane::host::terminal {

// Installed for as long as it lives; one at a time. SIGPIPE is ignored
// meanwhile, so a write to a dead connection fails with EPIPE instead.
class LineSignals {
public:
    // Installs them; fails when the pipe through which they wake the line
    // cannot be made.
    static HostResult<std::unique_ptr<LineSignals>> Start();
    ~LineSignals();
    LineSignals(const LineSignals&) = delete;
    LineSignals& operator=(const LineSignals&) = delete;

    // SIGHUP or SIGTERM came.
    static bool HangUpSignalled();
    // SIGINT came.
    static bool Interrupted();
    // Readable once any of them came: for a poll beside the line. -1 when
    // no LineSignals is installed.
    static int WakeDescriptor();

private:
    LineSignals();

    struct sigaction oldHangUp_ {};
    struct sigaction oldTerminate_ {};
    struct sigaction oldInterrupt_ {};
    struct sigaction oldPipe_ {};
};

}  // namespace tolvane::host::terminal
