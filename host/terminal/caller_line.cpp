#include "host/terminal/caller_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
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

// A job in the background of its own terminal leaves the terminal to the
// job in front (and would be stopped for changing it).
bool InFrontOfTerminal(int terminal) {
    const pid_t front = ::tcgetpgrp(terminal);
    return front < 0 || front == ::getpgrp();
}

// The bytes a descriptor holds for reading now.
std::size_t BytesWaiting(int descriptor) {
    int waiting = 0;
    if (::ioctl(descriptor, FIONREAD, &waiting) != 0 || waiting < 0) return 0;
    return static_cast<std::size_t>(waiting);
}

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
      inputSocket_(IsSocket(setup.input)),
      connection_(inputSocket_ || ::isatty(setup.input) == 1),
      outputSocket_(IsSocket(setup.output)),
      enterKey_([this] { return NextKey(); }) {
    if (setup_.rawTerminal) EnterRawMode();
}

CallerLine::~CallerLine() { Close(); }

// The caller's terminal takes the stream byte for byte (no LF turned into
// CR LF), echoes nothing and hands over each key as it comes. No key raises
// a signal: the interrupt or quit key, whichever key the host maps it to,
// would end the run unsaved, a way out of the ratio that a hang-up is not.
// The host's own signals still come.
void CallerLine::EnterRawMode() {
    termios settings{};
    if (::isatty(setup_.input) != 1 || ::tcgetattr(setup_.input, &settings) != 0) return;
    if (!InFrontOfTerminal(setup_.input)) return;
    savedTerminal_ = settings;
    settings.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG));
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

bool CallerLine::IdledOut() const { return idledOut_; }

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
    DiscardTypedAhead();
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
            idledOut_ = true;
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

// Keys typed before the prompt is drawn answer nothing the caller has seen:
// a host that starts its door at a menu's key hands over the Enter typed
// after it. They go before the prompt does, as door kits do it, so a key
// pressed once the prompt shows is never lost. Keys from a file or a pipe
// are a script's answers, given ahead, and stay.
void CallerLine::DiscardTypedAhead() {
    if (!connection_ || Stopped()) return;
    std::size_t keys = CountKeys(std::string_view(input_).substr(inputTaken_));
    input_.clear();
    inputTaken_ = 0;
    keys += inputSocket_ ? DrainSocket() : FlushTerminalInput();
    if (keys > 0) enterKey_.ForgetLastEnter();
}

// Read through the telnet layer, so that a command cut in two by the
// discard is not taken for keys after it.
std::size_t CallerLine::CountKeys(std::string_view bytes) {
    if (!setup_.telnet) return bytes.size();
    std::size_t keys = 0;
    for (const char byte : bytes)
        if (telnetKeys_.Take(static_cast<unsigned char>(byte))) ++keys;
    return keys;
}

// No more than the socket held when the discard began: a caller who sends
// without pause cannot hold the run here.
std::size_t CallerLine::DrainSocket() {
    std::size_t left = BytesWaiting(setup_.input);
    std::size_t keys = 0;
    std::array<char, 512> bytes{};
    while (left > 0) {
        const ssize_t count = ::recv(setup_.input, bytes.data(), std::min(left, bytes.size()), MSG_DONTWAIT);
        const int error = errno;
        if (count < 0 && error == EINTR) continue;
        if (count <= 0) {
            TakeRead(count, error);
            break;
        }
        left -= std::min(left, static_cast<std::size_t>(count));
        keys += CountKeys(std::string_view(bytes.data(), static_cast<std::size_t>(count)));
    }
    return keys;
}

std::size_t CallerLine::FlushTerminalInput() {
    if (!InFrontOfTerminal(setup_.input)) return 0;
    const std::size_t waiting = BytesWaiting(setup_.input);
    ::tcflush(setup_.input, TCIFLUSH);
    return waiting;
}

}  // namespace tolvane::host::terminal
