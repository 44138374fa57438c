// The caller's connection while the module runs: the screen's bytes out,
// the Enter key in, over stdin and stdout or over a telnet socket.
//
// A caller may drop the line at any moment. From then on nothing more is
// sent and every wait for Enter returns at once, so the run goes on to its
// end and saves as if each Enter had been pressed; no write ever blocks on
// a connection that is gone. A caller who never presses Enter is not
// waited for beyond the idle time-out. Keys typed before a wait are thrown
// away on a connection: they cannot answer a prompt not yet drawn.
#pragma once

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/terminal/enter_key.h"
#include "host/terminal/telnet_stream.h"

namespace tolvane::host::terminal {

struct LineSetup {
    int input = STDIN_FILENO;
    int output = STDOUT_FILENO;
    bool telnet = false;       // a raw telnet socket: 0xFF doubled out, the client's commands skipped in
    // An input that is a terminal goes raw for the line's life, its keys
    // raising no signals: the terminal is the caller's.
    bool rawTerminal = false;
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(300);
};

// How a wait for Enter ended.
enum class WaitEnd {
    kEnter,
    kInputEnded,   // a file or pipe of keys came to its end: the line is still there
    kIdle,         // the idle time-out passed
    kHungUp,       // carrier loss: end of the connection, EPIPE, ECONNRESET, EIO, SIGHUP, SIGTERM
    kInterrupted,  // SIGINT
};

class CallerLine {
public:
    // Needs a LineSignals installed to hear of signals; works without one.
    explicit CallerLine(const LineSetup& setup);
    ~CallerLine();
    CallerLine(const CallerLine&) = delete;
    CallerLine& operator=(const CallerLine&) = delete;

    // Gathers the bytes, sent by Flush or when a good amount is pending.
    void Write(std::string_view bytes);
    void Flush();
    // Sends what is pending, then reads through the next Enter.
    WaitEnd WaitForEnter();
    // The caller hung up (or the host ended the door) at some point.
    bool HungUp() const;
    bool Interrupted() const;
    // A wait for Enter ended by itself, at the idle time-out.
    bool IdledOut() const;
    // Sends what is pending and gives a terminal its own settings back;
    // Write and WaitForEnter do nothing after it.
    void Close();

private:
    bool Stopped() const;
    WaitEnd StopReason() const;
    // The next key byte for the Enter key, or -1 when the wait ends; the
    // reason is left in waitEnd_.
    int NextKey();
    // Reads what the input holds once it is readable, until the wait's deadline.
    void FillInput();
    void TakeRead(ssize_t count, int error);
    // Writes as much as the output takes now, without blocking.
    ssize_t WriteSome(const char* bytes, std::size_t count);
    // False when the output took nothing until `deadline`.
    bool AwaitWritable(std::chrono::steady_clock::time_point deadline);
    void EnterRawMode();
    // Throws away the keys waiting on a connection, without blocking.
    void DiscardTypedAhead();
    // The keys among `bytes`, as the telnet layer (if any) reads them.
    std::size_t CountKeys(std::string_view bytes);
    std::size_t DrainSocket();
    std::size_t FlushTerminalInput();

    LineSetup setup_;
    bool inputSocket_ = false;
    bool connection_ = false;  // a terminal or a socket: its end is the caller's hang-up
    bool outputSocket_ = false;
    bool closed_ = false;
    bool lineLost_ = false;
    bool inputEnded_ = false;
    bool idledOut_ = false;
    std::optional<termios> savedTerminal_;
    std::string pending_;
    std::string input_;
    std::size_t inputTaken_ = 0;
    TelnetKeys telnetKeys_;
    terminal::EnterKey enterKey_;
    std::chrono::steady_clock::time_point waitDeadline_{};
    WaitEnd waitEnd_ = WaitEnd::kEnter;
};

}  // namespace tolvane::host::terminal
