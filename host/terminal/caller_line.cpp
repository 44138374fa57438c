#include "host/terminal/caller_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "host/terminal/line_signals.h"

namespace tolvane::host::terminal {
namespace {

using Clock = std::chrono::steady_clock;

// Enough of a page that a screen goes out in a few writes.
constexpr std::size_t kFlushAt = 4096;

bool IsSocket(int descriptor) {
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && S_ISSOCK(status.st_mode);
}

// The errors a write or read meets once the caller is gone.
bool IsCarrierLoss(int error) { return error == EPIPE || error == ECONNRESET || error == EIO || error == ENXIO; }

int MillisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // Rounded up, so a poll never wakes just before its deadline and spins.
    return static_cast<int>(std::min<long long>(left + 1, 1 << 30));
}

// O_NONBLOCK for one call only: the descriptor's open file is shared with
// the BBS (and, on a terminal, with stdin and stderr), which must find it
// as it left it.
class NonBlockingForOneCall {
public:
    explicit NonBlockingForOneCall(int descriptor) : descriptor_(descriptor), flags_(::fcntl(descriptor, F_GETFL)) {
        if (flags_ >= 0 && !(flags_ & O_NONBLOCK)) ::fcntl(descriptor_, F_SETFL, flags_ | O_NONBLOCK);
    }
    ~NonBlockingForOneCall() {
        if (flags_ >= 0 && !(flags_ & O_NONBLOCK)) ::fcntl(descriptor_, F_SETFL, flags_);
    }
    NonBlockingForOneCall(const NonBlockingForOneCall&) = delete;
    NonBlockingForOneCall& operator=(const NonBlockingForOneCall&) = delete;

private:
    int descriptor_;
    int flags_;
};

}  // namespace

CallerLine::CallerLine(const LineSetup& setup)
    : setup_(setup),
      connection_(::isatty(setup.input) == 1 || IsSocket(setup.input)),
      outputSocket_(IsSocket(setup.output)),
      enterKey_([this] { return NextKey(); }) {
    if (setup_.rawTerminal) EnterRawMode();
}

CallerLine::~CallerLine() { Close(); }

// The caller's terminal takes the stream byte for byte (no LF turned into
// CR LF), echoes nothing and hands over each key as it comes. Ctrl-C still
// raises SIGINT.
void CallerLine::EnterRawMode() {
    termios settings{};
    if (::isatty(setup_.input) != 1 || ::tcgetattr(setup_.input, &settings) != 0) return;
    // A job in the background of its own terminal leaves the terminal to the
    // job in front (and would be stopped for trying).
    const pid_t front = ::tcgetpgrp(setup_.input);
    if (front >= 0 && front != ::getpgrp()) return;
    savedTerminal_ = settings;
    settings.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
    settings.c_oflag &= static_cast<tcflag_t>(~(OPOST | ONLCR));
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    ::tcsetattr(setup_.input, TCSANOW, &settings);
}

void CallerLine::Close() {
    if (closed_) return;
    Flush();
    closed_ = true;
    // TCSANOW: waiting for output to drain could wait on a caller who is gone.
    if (savedTerminal_) ::tcsetattr(setup_.input, TCSANOW, &*savedTerminal_);
    savedTerminal_.reset();
}

bool CallerLine::HungUp() const { return lineLost_ || LineSignals::HangUpSignalled(); }

bool CallerLine::Interrupted() const { return LineSignals::Interrupted(); }

bool CallerLine::Stopped() const { return closed_ || HungUp() || Interrupted(); }

WaitEnd CallerLine::StopReason() const { return Interrupted() ? WaitEnd::kInterrupted : WaitEnd::kHungUp; }

void CallerLine::Write(std::string_view bytes) {
    if (Stopped()) return;
    if (setup_.telnet) AppendTelnetData(bytes, pending_);
    else pending_.append(bytes);
    if (pending_.size() >= kFlushAt) Flush();
}

void CallerLine::Flush() {
    std::size_t sent = 0;
    Clock::time_point deadline = Clock::now() + setup_.idleTimeout;
    while (sent < pending_.size() && !Stopped()) {
        const ssize_t written = WriteSome(pending_.data() + sent, pending_.size() - sent);
        const int error = errno;
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
            deadline = Clock::now() + setup_.idleTimeout;
        } else if (written < 0 && error == EINTR) {
            continue;
        } else if (written < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
            // A line that takes nothing for the whole idle time-out is as
            // good as dropped.
            if (!AwaitWritable(deadline)) lineLost_ = true;
        } else if (written < 0 && IsCarrierLoss(error)) {
            lineLost_ = true;
        } else {
            break;  // an output that fails otherwise (a full disk) loses these bytes, as it always did
        }
    }
    pending_.clear();
}

ssize_t CallerLine::WriteSome(const char* bytes, std::size_t count) {
    if (outputSocket_) return ::send(setup_.output, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
    const NonBlockingForOneCall nonBlocking(setup_.output);
    return ::write(setup_.output, bytes, count);
}

bool CallerLine::AwaitWritable(Clock::time_point deadline) {
    for (;;) {
        std::array<pollfd, 2> waits = {pollfd{setup_.output, POLLOUT, 0}, pollfd{LineSignals::WakeDescriptor(), POLLIN, 0}};
        const int ready = ::poll(waits.data(), waits.size(), MillisecondsUntil(deadline));
        if (ready > 0) return true;  // writable, failed (the write tells how) or a signal (Stopped tells)
        if (ready == 0) return false;
        if (errno != EINTR) return true;
    }
}

WaitEnd CallerLine::WaitForEnter() {
    Flush();
    if (Stopped()) return StopReason();
    waitDeadline_ = Clock::now() + setup_.idleTimeout;
    waitEnd_ = WaitEnd::kEnter;
    return enterKey_.Wait() ? WaitEnd::kEnter : waitEnd_;
}

int CallerLine::NextKey() {
    for (;;) {
        while (inputTaken_ < input_.size()) {
            const auto byte = static_cast<unsigned char>(input_[inputTaken_++]);
            if (!setup_.telnet) return byte;
            if (const std::optional<unsigned char> key = telnetKeys_.Take(byte)) return *key;
        }
        input_.clear();
        inputTaken_ = 0;
        if (Stopped()) {
            waitEnd_ = StopReason();
            return -1;
        }
        if (inputEnded_) {
            waitEnd_ = WaitEnd::kInputEnded;
            return -1;
        }
        if (Clock::now() >= waitDeadline_) {
            waitEnd_ = WaitEnd::kIdle;
            return -1;
        }
        FillInput();
    }
}

void CallerLine::FillInput() {
    std::array<pollfd, 2> waits = {pollfd{setup_.input, POLLIN, 0}, pollfd{LineSignals::WakeDescriptor(), POLLIN, 0}};
    const int ready = ::poll(waits.data(), waits.size(), MillisecondsUntil(waitDeadline_));
    if (ready <= 0 || waits[0].revents == 0) return;  // the deadline, a signal or EINTR: NextKey looks again
    std::array<char, 512> bytes{};
    const ssize_t count = ::read(setup_.input, bytes.data(), bytes.size());
    const int error = errno;
    if (count > 0) input_.assign(bytes.data(), static_cast<std::size_t>(count));
    else TakeRead(count, error);
}

// The end of what a read gives: on a connection the caller is gone; keys
// from a file or a pipe have only run out, and the screen goes on.
void CallerLine::TakeRead(ssize_t count, int error) {
    if (count < 0 && (error == EINTR || error == EAGAIN || error == EWOULDBLOCK)) return;
    if (connection_ && (count == 0 || IsCarrierLoss(error))) lineLost_ = true;
    else inputEnded_ = true;
}

}  // namespace tolvane::host::terminal
