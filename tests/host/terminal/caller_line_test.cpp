// The caller's line on real descriptors: a socket pair for the telnet
// caller, a pseudo-terminal for the caller on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/terminal/caller_line.h"
#include "host/terminal/line_signals.h"
#include "host/terminal/telnet_stream.h"

namespace {

using tolvane::host::terminal::CallerLine;
using tolvane::host::terminal::LineSetup;
using tolvane::host::terminal::WaitEnd;
using namespace std::chrono_literals;

// What reaches `end` until it holds `count` bytes, each read waited for at most 10 s.
std::string ReceiveAtLeast(int end, std::size_t count) {
    std::string got;
    char buffer[4096];
    while (got.size() < count) {
        pollfd ready{end, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) break;
        const ssize_t read = ::read(end, buffer, sizeof buffer);
        if (read <= 0) break;
        got.append(buffer, static_cast<std::size_t>(read));
    }
    return got;
}

// The caller at the other end `callerEnd` types `keys` once the prompt has
// reached it: keys typed before a wait are thrown away, so a caller's
// answer comes after the prompt. `received` gets what reached the caller.
WaitEnd AnswerPrompt(CallerLine& line, int callerEnd, const std::string& prompt, std::size_t promptSize,
                     const std::string& keys, std::string* received = nullptr) {
    line.Write(prompt);
    std::string got;
    std::thread caller([&] {
        got = ReceiveAtLeast(callerEnd, promptSize);
        if (!keys.empty()) {
            EXPECT_EQ(::write(callerEnd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        }
    });
    const WaitEnd end = line.WaitForEnter();
    caller.join();
    if (received) *received = got;
    return end;
}

std::string Keys(std::string_view input) {
    tolvane::host::terminal::TelnetKeys keys;
    std::string out;
    for (const char byte : input)
        if (const auto key = keys.Take(static_cast<unsigned char>(byte))) out.push_back(static_cast<char>(*key));
    return out;
}

TEST(TelnetStream, KeysAreTheDataBetweenTheClientsCommands) {
    const struct {
        const char* what;
        std::string input;
        std::string keys;
    } cases[] = {
        {"IAC IAC is the data byte 0xFF", "a\xFF\xFF" "b", "a\xFF" "b"},
        {"an option byte is no key, even CR", "\xFF\xFB\r" "x\xFF\xFE\n" "y", "xy"},
        {"a command without option", "\xFF\xF1z", "z"},
        {"a subnegotiation is skipped to IAC SE", std::string("\xFF\xFA\x1F\x00\x50\x00\x0D\xFF\xF0q", 10), "q"},
        {"IAC IAC inside a subnegotiation does not end it", "\xFF\xFA\x18\xFF\xFF\r\xFF\xF0r", "r"},
        {"CR NUL is a CR", std::string("\r\0x", 3), "\rx"},
        {"a NUL elsewhere stays", std::string("\0x", 2), std::string("\0x", 2)},
    };
    for (const auto& c : cases) EXPECT_EQ(Keys(c.input), c.keys) << c.what;
}

TEST(TelnetStream, DataByteFfGoesOutDoubled) {
    std::string out;
    tolvane::host::terminal::AppendTelnetData("a\xFF" "b\xFF\xFF", out);
    EXPECT_EQ(out, "a\xFF\xFF" "b\xFF\xFF\xFF\xFF");
}

// A telnet caller on one end of a socket pair; the line on the other.
class TelnetLineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0); }
    void TearDown() override {
        for (int& end : ends_)
            if (end >= 0) ::close(end);
    }
    LineSetup LineOn(std::chrono::milliseconds idle = 10s) const {
        LineSetup setup;
        setup.input = ends_[0];
        setup.output = ends_[0];
        setup.telnet = true;
        setup.idleTimeout = idle;
        return setup;
    }
    void CallerSends(const std::string& bytes) const {
        ASSERT_EQ(::write(ends_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What has reached the caller, without waiting for more.
    std::string CallerReceives() const {
        std::string got;
        char buffer[4096];
        ssize_t count;
        while ((count = ::recv(ends_[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) got.append(buffer, count);
        return got;
    }
    void CallerHangsUp() {
        ::close(ends_[1]);
        ends_[1] = -1;
    }

    int ends_[2] = {-1, -1};
};

TEST_F(TelnetLineTest, EachFormOfEnterIsOneAndTheClientsTalkIsNone) {
    const auto signals = tolvane::host::terminal::LineSignals::Start().OrThrow();
    // Each typed once its wait's prompt has come. A wait that must not end
    // ends at a short idle time-out instead.
    const struct {
        const char* what;
        std::string keys;
        WaitEnd end;
    } cases[] = {
        {"DO ECHO, a window size holding a CR, then Enter as CR NUL",
         std::string("\xFF\xFD\x01\xFF\xFA\x1F\x00\x50\x00\x0D\xFF\xF0x\r\0", 15), WaitEnd::kEnter},
        {"CR LF", "\r\n", WaitEnd::kEnter},
        {"LF", "\n", WaitEnd::kEnter},
        {"a CR inside a subnegotiation", std::string("\xFF\xFA\x1F\x00\x50\x00\x0D\xFF\xF0", 9), WaitEnd::kIdle},
        {"a CR as the option byte of WILL", "\xFF\xFB\r", WaitEnd::kIdle},
        {"a NUL, and the LF of no CR before it", std::string("\0x\n", 3), WaitEnd::kEnter},
    };
    for (const auto& c : cases) {
        CallerLine line(LineOn(c.end == WaitEnd::kIdle ? 300ms : 10s));
        EXPECT_EQ(AnswerPrompt(line, ends_[1], "prompt", 6, c.keys), c.end) << c.what;
        EXPECT_FALSE(line.HungUp()) << c.what;
    }
    CallerLine line(LineOn());
    CallerHangsUp();
    EXPECT_EQ(line.WaitForEnter(), WaitEnd::kHungUp);
    EXPECT_TRUE(line.HungUp());
}

TEST_F(TelnetLineTest, KeysTypedBeforeTheWaitAreThrownAwayAndKeysAfterItsPromptAnswer) {
    // A telnet socket and a socket of bytes as they are (a host's own server).
    for (const bool telnet : {true, false}) {
        LineSetup setup = LineOn(300ms);
        setup.telnet = telnet;
        CallerLine line(setup);
        CallerSends("\r\n");
        EXPECT_EQ(AnswerPrompt(line, ends_[1], "box", 3, ""), WaitEnd::kIdle) << telnet;
        EXPECT_TRUE(line.IdledOut());
        CallerSends("\r");
        EXPECT_EQ(AnswerPrompt(line, ends_[1], "box", 3, "\r"), WaitEnd::kEnter) << telnet;
        EXPECT_FALSE(line.HungUp()) << telnet;
    }
    {
        // The first Enter's LF, still unread when the second wait begins, goes
        // with the keys typed ahead: the next LF is an Enter of its own.
        CallerLine line(LineOn());
        EXPECT_EQ(AnswerPrompt(line, ends_[1], "one", 3, "\r\n"), WaitEnd::kEnter);
        EXPECT_EQ(AnswerPrompt(line, ends_[1], "two", 3, "\n"), WaitEnd::kEnter);
    }
    {
        // IAC typed ahead and thrown away, its WILL and option byte (a CR)
        // after the prompt: still a command, no key.
        CallerLine line(LineOn(300ms));
        CallerSends("\xFF");
        EXPECT_EQ(AnswerPrompt(line, ends_[1], "box", 3, "\xFB\r"), WaitEnd::kIdle);
    }
    // Keys from a pipe are a script's answers, given ahead: they stay.
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    ASSERT_EQ(::write(pipeEnds[1], "\r\r", 2), 2);
    ::close(pipeEnds[1]);
    LineSetup setup = LineOn();
    setup.input = pipeEnds[0];
    setup.telnet = false;
    CallerLine line(setup);
    EXPECT_EQ(line.WaitForEnter(), WaitEnd::kEnter);
    EXPECT_EQ(line.WaitForEnter(), WaitEnd::kEnter);
    EXPECT_EQ(line.WaitForEnter(), WaitEnd::kInputEnded);
    EXPECT_FALSE(line.IdledOut());
    ::close(pipeEnds[0]);
}

TEST_F(TelnetLineTest, HangUpAmongTheKeysTypedAheadEndsTheWait) {
    const auto signals = tolvane::host::terminal::LineSignals::Start().OrThrow();
    CallerLine line(LineOn());
    CallerSends("\r");
    CallerHangsUp();
    EXPECT_EQ(line.WaitForEnter(), WaitEnd::kHungUp);
    EXPECT_TRUE(line.HungUp());
    EXPECT_FALSE(line.IdledOut());
}

TEST_F(TelnetLineTest, ScreenBytesGoOutWith0xFfDoubledBeforeEachWait) {
    CallerLine line(LineOn());
    std::string received;
    EXPECT_EQ(AnswerPrompt(line, ends_[1], "box \xFF\r\n", 8, "\r", &received), WaitEnd::kEnter);
    EXPECT_EQ(received, "box \xFF\xFF\r\n");
}

TEST_F(TelnetLineTest, EndOfTheConnectionStopsTheOutputAndEveryWait) {
    CallerLine line(LineOn());
    CallerHangsUp();
    EXPECT_EQ(line.WaitForEnter(), WaitEnd::kHungUp);
    EXPECT_EQ(line.WaitForEnter(), WaitEnd::kHungUp);
    line.Write("after the hang-up");
    line.Flush();  // the peer is gone: a write would fail with EPIPE, or raise SIGPIPE
    EXPECT_TRUE(line.HungUp());
}

TEST_F(TelnetLineTest, ResetConnectionIsAHangUp) {
    CallerLine line(LineOn());
    line.Write("the caller never reads this");
    line.Flush();
    // Closed with bytes unread, the caller's end resets the connection.
    CallerHangsUp();
    EXPECT_EQ(line.WaitForEnter(), WaitEnd::kHungUp);
    EXPECT_TRUE(line.HungUp());
}

TEST_F(TelnetLineTest, LineThatTakesNothingForTheIdleTimeIsGivenUp) {
    CallerLine line(LineOn(200ms));
    // Far more than the socket buffers hold, and the caller reads none of it.
    line.Write(std::string(8 << 20, 'x'));
    line.Flush();
    EXPECT_TRUE(line.HungUp());
}

TEST_F(TelnetLineTest, SignalsEndTheWaitsAndTheOutput) {
    const struct {
        int signalNumber;
        WaitEnd end;
        bool hungUp;
    } cases[] = {{SIGHUP, WaitEnd::kHungUp, true}, {SIGTERM, WaitEnd::kHungUp, true}, {SIGINT, WaitEnd::kInterrupted, false}};
    for (const auto& c : cases) {
        const auto signals = tolvane::host::terminal::LineSignals::Start().OrThrow();
        CallerLine line(LineOn());
        ASSERT_EQ(::raise(c.signalNumber), 0);
        EXPECT_EQ(line.WaitForEnter(), c.end) << c.signalNumber;
        EXPECT_EQ(line.HungUp(), c.hungUp) << c.signalNumber;
        line.Write("after the signal");
        line.Flush();
        EXPECT_EQ(CallerReceives(), "") << c.signalNumber;
    }
}

TEST_F(TelnetLineTest, KeysFromAFileOnlyRunOutAndTheScreenGoesOn) {
    LineSetup setup = LineOn();
    setup.input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    setup.telnet = false;
    CallerLine line(setup);
    EXPECT_EQ(line.WaitForEnter(), WaitEnd::kInputEnded);
    EXPECT_EQ(line.WaitForEnter(), WaitEnd::kInputEnded);
    line.Write("still shown");
    line.Flush();
    EXPECT_FALSE(line.HungUp());
    EXPECT_EQ(CallerReceives(), "still shown");
    ::close(setup.input);
}

// A pseudo-terminal in the cooked mode a BBS leaves it in, the caller at its master.
class TerminalLineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::openpty(&master_, &terminal_, nullptr, nullptr, nullptr), 0); }
    void TearDown() override {
        ::close(master_);
        ::close(terminal_);
    }
    LineSetup LineOn(bool raw, std::chrono::milliseconds idle = 10s) const {
        LineSetup setup;
        setup.input = terminal_;
        setup.output = terminal_;
        setup.rawTerminal = raw;
        setup.idleTimeout = idle;
        return setup;
    }
    std::string CallerReceives(std::size_t count) const {
        std::string got;
        char buffer[256];
        while (got.size() < count) {
            pollfd ready{master_, POLLIN, 0};
            if (::poll(&ready, 1, 10000) != 1) break;
            const ssize_t read = ::read(master_, buffer, sizeof buffer);
            if (read <= 0) break;
            got.append(buffer, read);
        }
        return got;
    }
    termios Settings() const {
        termios settings{};
        ::tcgetattr(terminal_, &settings);
        return settings;
    }

    int master_ = -1;
    int terminal_ = -1;
};

TEST_F(TerminalLineTest, RawTerminalPassesTheStreamByteForByteAndIsRestored) {
    const termios cooked = Settings();
    ASSERT_TRUE(cooked.c_oflag & ONLCR);
    {
        CallerLine line(LineOn(true));
        const termios raw = Settings();
        EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON));
        EXPECT_FALSE(raw.c_oflag & OPOST);
        EXPECT_FALSE(raw.c_lflag & ISIG) << "the caller's keys raise no signal";
        // One key, no line buffering and no echo.
        std::string received;
        EXPECT_EQ(AnswerPrompt(line, master_, "row\r\n", 5, "\r", &received), WaitEnd::kEnter);
        EXPECT_EQ(received, "row\r\n");
    }
    const termios restored = Settings();
    EXPECT_EQ(restored.c_lflag, cooked.c_lflag);
    EXPECT_EQ(restored.c_oflag, cooked.c_oflag);
}

TEST_F(TerminalLineTest, KeysTypedBeforeTheWaitAreThrownAway) {
    // Raw as a caller's, and cooked as the sysop's own.
    for (const bool raw : {true, false}) {
        CallerLine line(LineOn(raw, 300ms));
        ASSERT_EQ(::write(master_, "\r", 1), 1);
        EXPECT_EQ(line.WaitForEnter(), WaitEnd::kIdle) << raw;
        EXPECT_TRUE(line.IdledOut()) << raw;
    }
}

TEST_F(TerminalLineTest, CookedTerminalTurnsTheStreamsCrLfIntoCrCrLf) {
    // What a caller got before the line put the terminal in raw mode.
    CallerLine line(LineOn(false));
    line.Write("row\r\n");
    line.Flush();
    EXPECT_EQ(CallerReceives(6), "row\r\r\n");
}

TEST_F(TerminalLineTest, WaitEndsByItselfAfterTheIdleTime) {
    CallerLine line(LineOn(true, 150ms));
    EXPECT_FALSE(line.IdledOut());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(line.WaitForEnter(), WaitEnd::kIdle);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_FALSE(line.HungUp());
    EXPECT_TRUE(line.IdledOut());
}

TEST_F(TerminalLineTest, ClosedMasterIsAHangUp) {
    CallerLine line(LineOn(true));
    ::close(master_);
    master_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // for TearDown
    EXPECT_EQ(line.WaitForEnter(), WaitEnd::kHungUp);
    line.Write("after the hang-up");
    line.Flush();
    EXPECT_TRUE(line.HungUp());
}

}  // namespace
