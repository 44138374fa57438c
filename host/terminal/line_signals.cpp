#include "host/terminal/line_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/base/host_error.h"
#include "host/base/stop_signals.h"

namespace tolvane::host::terminal {
namespace {

volatile sig_atomic_t hangUpSignalled = 0;
volatile sig_atomic_t interrupted = 0;
int wakeRead = -1;
volatile sig_atomic_t wakeWrite = -1;

// Async-signal-safe: a flag, the count that waits on a server look at, and
// one byte into the self-pipe, errno kept.
extern "C" void NoteLineSignal(int signalNumber) {
    const int savedErrno = errno;
    if (signalNumber == SIGINT) interrupted = 1;
    else hangUpSignalled = 1;
    base::CountStopSignal(signalNumber);
    if (wakeWrite >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &byte, 1);
    }
    errno = savedErrno;
}

void Install(int signalNumber, void (*handler)(int), struct sigaction& old) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking call the signal lands in returns, and the
    // line looks at the flags.
    action.sa_flags = 0;
    ::sigaction(signalNumber, &action, &old);
}

}  // namespace

HostResult<std::unique_ptr<LineSignals>> LineSignals::Start() {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return Failure{errno, "cannot make the pipe that signals wake the caller's line through"};
    wakeRead = pipeEnds[0];
    wakeWrite = pipeEnds[1];
    return std::unique_ptr<LineSignals>(new LineSignals());
}

LineSignals::LineSignals() {
    hangUpSignalled = 0;
    interrupted = 0;
    Install(SIGPIPE, SIG_IGN, oldPipe_);
    Install(SIGHUP, NoteLineSignal, oldHangUp_);
    Install(SIGTERM, NoteLineSignal, oldTerminate_);
    Install(SIGINT, NoteLineSignal, oldInterrupt_);
}

LineSignals::~LineSignals() {
    ::sigaction(SIGINT, &oldInterrupt_, nullptr);
    ::sigaction(SIGTERM, &oldTerminate_, nullptr);
    ::sigaction(SIGHUP, &oldHangUp_, nullptr);
    ::sigaction(SIGPIPE, &oldPipe_, nullptr);
    const int writeEnd = wakeWrite;
    wakeWrite = -1;
    ::close(writeEnd);
    ::close(wakeRead);
    wakeRead = -1;
    // What came was for the run that is over.
    hangUpSignalled = 0;
    interrupted = 0;
}

bool LineSignals::HangUpSignalled() { return hangUpSignalled != 0; }

bool LineSignals::Interrupted() { return interrupted != 0; }

int LineSignals::WakeDescriptor() { return wakeRead; }

}  // namespace tolvane::host::terminal
