// The caller's line end to end, with the BBS a door runs under played by
// tests/host/door/door_host.py: the door on a pseudo-terminal in cooked mode, as a
// BBS leaves it, on the socket of a real telnet client whose screen pyte
// draws, or connected to a server of the host's own for its caller.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli_support.h"
#include "drop_file_fixtures.h"
#include "json_text.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::testing;

const std::string kSam = "Sam Sample";
const fs::path kPython = "/usr/bin/python3";
const fs::path kTelnet = "/usr/bin/telnet";
// The box's last bytes before its wait for Enter: the caller acts on them.
const std::string kBoxEndHex = "c4d920";

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// What a run of the door host gave: its JSON, and the door's stderr.
struct HostedRun {
    nlohmann::json result;
    std::string doorErrors;

    int Status() const { return result.value("status", -1); }
    std::string Received() const { return FromHex(result.value("received", "")); }
};

class DoorLineTest : public InitialisedBbsTest {
protected:
    DoorLineTest() : InitialisedBbsTest("tolvane-door-line") {}

    void SetUp() override {
        InitialisedBbsTest::SetUp();
        if (!HasTools()) {
            if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true")
                FAIL() << "these tests need " << kPython << " with python3-pyte and " << kTelnet
                       << " (inetutils-telnet); build.sh installs them";
            GTEST_SKIP() << "no " << kPython << " with pyte or no " << kTelnet;
        }
    }

    static bool HasTools() {
        if (::access(kTelnet.c_str(), X_OK) != 0) return false;
        ChildSetup setup;
        setup.program = kPython;
        return RunningProgram({"-c", "import pyte"}, setup).Wait().status == 0;
    }

    std::vector<std::string> RunArgs() const {
        return {TolvaneProgram(), "run", bbs_.string(), "--user", kSam, "--screen", "bbs"};
    }

    // The stream `run --screen bbs` gives the caller, every wait skipped.
    std::string BbsStream() const {
        const ProgramResult run = RunTolvane({"run", bbs_.string(), "--user", kSam, "--screen", "bbs", "--no-pause", "--dry-run"});
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }

    // `door_host.py MODE --then THEN [hostOptions] -- door`, the caller acting
    // once the bytes `atHex` (the box's end) have reached it; unless
    // `boxExpected` is false, for a door that refuses its drop files.
    HostedRun Host(const std::string& mode, const std::string& then, const std::vector<std::string>& door,
                   const std::vector<std::string>& hostOptions = {}, const std::string& atHex = kBoxEndHex,
                   bool boxExpected = true) const {
        const fs::path errors = base_ / ("door-" + mode + "-" + then + ".err");
        std::vector<std::string> args = {DOOR_HOST_SCRIPT, mode, "--at", atHex, "--then", then, "--stderr",
                                         errors.string()};
        args.insert(args.end(), hostOptions.begin(), hostOptions.end());
        args.push_back("--");
        args.insert(args.end(), door.begin(), door.end());
        ChildSetup setup;
        setup.program = kPython;
        const ProgramResult host = RunningProgram(args, setup).Wait(std::chrono::seconds(60));
        HostedRun run;
        EXPECT_EQ(host.status, 0) << host.err;
        run.result = ParseJsonOrDiscarded(host.out);
        EXPECT_TRUE(run.result.is_object()) << host.out << host.err;
        if (!run.result.is_object()) run.result = nlohmann::json::object();
        EXPECT_FALSE(run.result.value("timed_out", true)) << "the door did not end: " << host.out;
        EXPECT_EQ(run.result.value("acted", false), boxExpected) << "the box reached the caller, or never did";
        run.doorErrors = ReadBytes(errors);
        return run;
    }

    // The telnet caller's run: the door on the accepted socket, as its stdin
    // and stdout. For a door handed the socket in a DOOR32.SYS, pass
    // Door32Options() and a door command that names "{door32}".
    HostedRun TelnetHost(const std::string& then, const std::vector<std::string>& door,
                         const std::vector<std::string>& door32 = {}) const {
        const fs::path stream = base_ / "bbs-stream";
        WriteBytes(stream, BbsStream());
        std::vector<std::string> options = {"--telnet", kTelnet.string(), "--expect-stream", stream.string()};
        options.insert(options.end(), door32.begin(), door32.end());
        return Host("telnet", then, door, options);
    }

    // The host writes DOOR32.SYS (comm type 2, the socket's descriptor) here.
    std::vector<std::string> Door32Options() const { return {"--door32", (base_ / "DOOR32.SYS").string()}; }

    std::int64_t SamsLevel() const {
        return SqlInteger(bbs_ / "bbs.db", "SELECT security_level FROM users WHERE name = 'Sam Sample'");
    }
    std::int64_t SamsMinutes() const {
        return SqlInteger(bbs_ / "bbs.db", "SELECT minutes_left FROM users WHERE name = 'Sam Sample'");
    }
    std::int64_t SamsMessages() const {
        return SqlInteger(bbs_ / "bbs.db", "SELECT count(*) FROM messages WHERE recipient = 'Sam Sample'");
    }
    // The log's lines, their time and node cut off.
    std::vector<std::string> LogTexts() const {
        std::vector<std::string> texts;
        for (const std::string& line : Lines(ReadBytes(bbs_ / "logs" / "host.log")))
            texts.push_back(line.substr(line.find(": ") + 2));
        return texts;
    }
    void ExpectSamLoweredAndSaved() const {
        EXPECT_EQ(SamsLevel(), 19);
        EXPECT_EQ(SamsMinutes(), 62);
        EXPECT_EQ(SamsMessages(), 1);
    }

    const std::string hungUpLine_ =
        "tolvane: Sam Sample hung up during the run; it went on to its end as if Enter had been pressed";
    const std::string loweredLine_ = "TOLVANE: Sam Sample Degraded to sec.level 19";
};

void ExpectTerminalRestored(const HostedRun& run) {
    const nlohmann::json& after = run.result["terminal_after"];
    ASSERT_TRUE(after.is_object()) << run.result.dump();
    EXPECT_TRUE(after.value("echo", false));
    EXPECT_TRUE(after.value("icanon", false));
    EXPECT_TRUE(after.value("opost", false));
    EXPECT_TRUE(after.value("isig", false));
}

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(DoorLineTest, CallerOnACookedTerminalReceivesTheBbsStreamByteForByte) {
    const std::string stream = BbsStream();
    ASSERT_NE(stream.find("\r\n"), std::string::npos);
    const HostedRun run = Host("pty", "enter", RunArgs());
    EXPECT_EQ(run.Status(), 0) << run.doorErrors;
    // Left cooked, the terminal would have made each CR LF a CR CR LF and
    // echoed the caller's Enter.
    EXPECT_EQ(run.Received(), stream);
    ExpectTerminalRestored(run);
    ExpectSamLoweredAndSaved();
    EXPECT_EQ(LogTexts(), std::vector<std::string>{loweredLine_});
}

TEST_F(DoorLineTest, HangUpAtTheBoxStillSavesTheLowering) {
    const std::string stream = BbsStream();
    // hangup: the master closed and SIGHUP to the door's process group, as
    // the BBS does when the caller drops; terminate: the BBS ends its door.
    for (const std::string then : {"hangup", "terminate"}) {
        Sql(bbs_ / "bbs.db", "UPDATE users SET security_level = 20, minutes_left = 45 WHERE name = 'Sam Sample'");
        Sql(bbs_ / "bbs.db", "DELETE FROM messages");
        fs::remove(bbs_ / "logs" / "host.log");
        const HostedRun run = Host("pty", then, RunArgs());
        EXPECT_EQ(run.Status(), 0) << then << "\n" << run.doorErrors;
        EXPECT_EQ(stream.rfind(run.Received(), 0), 0u) << then << ": the caller received other bytes than the stream's";
        ExpectSamLoweredAndSaved();
        EXPECT_EQ(LogTexts(), (std::vector<std::string>{loweredLine_, hungUpLine_})) << then;
        EXPECT_NE(run.doorErrors.find("  connection      the caller hung up; the run went on as if Enter had been pressed\n"),
                  std::string::npos)
            << run.doorErrors;
    }
}

TEST_F(DoorLineTest, SysopsCtrlCOrTheHostsSigintAtTheBoxSavesNothing) {
    // Ctrl-C on the sysop's own terminal (ansi); SIGINT sent to a run on a
    // caller's terminal (bbs), whose keys raise no signal.
    const struct {
        std::string screen;
        std::string then;
        std::string boxEndHex;
    } cases[] = {{"ansi", "interrupt", "e29480e2949820"}, {"bbs", "sigint", kBoxEndHex}};
    for (const auto& c : cases) {
        fs::remove(bbs_ / "logs" / "host.log");
        std::vector<std::string> door = RunArgs();
        door.back() = c.screen;
        const HostedRun run = Host("pty", c.then, door, {}, c.boxEndHex);
        EXPECT_EQ(run.Status(), 130) << c.screen;
        EXPECT_EQ(run.doorErrors, "tolvane: the run was interrupted (SIGINT), nothing saved\n") << c.screen;
        ExpectTerminalRestored(run);
        EXPECT_EQ(SamsLevel(), 20);
        EXPECT_EQ(SamsMessages(), 0);
        EXPECT_EQ(LogTexts(), std::vector<std::string>{
                                  "tolvane: nothing of the run for Sam Sample was saved: the run was interrupted "
                                  "(SIGINT)"})
            << c.screen;
    }
}

// The door under the open-source host that runs it on a cooked
// pseudo-terminal with a DOOR.SYS of constants (level 30, files 0 and 0).
class HostedDoorTest : public DoorLineTest {
protected:
    void SetUp() override {
        DoorLineTest::SetUp();
        if (IsSkipped()) return;
        fs::create_directories(DoorSys().parent_path());
        WriteBytes(DoorSys(), ConstantsDoorSysText());
    }
    fs::path DoorSys() const { return base_ / "node1" / "DOOR.SYS"; }
    std::vector<std::string> DoorArgs(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args = {TolvaneProgram(), "door", bbs_.string(), DoorSys().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // The door's whole stream, its wait ended by keys that run out.
    std::string DoorStream() const {
        const ProgramResult run = RunTolvane({"door", bbs_.string(), DoorSys().string(), "--dry-run"});
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }
    std::int64_t DooriesLevel() const {
        return SqlInteger(bbs_ / "bbs.db", "SELECT security_level FROM users WHERE name = 'Doorie'");
    }
    std::size_t LogCount(const std::string& text) const {
        const std::vector<std::string> texts = LogTexts();
        return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
    }

    const std::string doorLowered_ = "TOLVANE: Doorie Degraded to sec.level 29";
    const std::string doorHungUp_ =
        "tolvane: Doorie hung up during the run; it went on to its end as if Enter had been pressed";
    const std::string doorIdled_ =
        "tolvane: the wait for Enter of Doorie ended at the idle time-out (1 s); the run went on to its end as if "
        "Enter had been pressed";
    const std::string summaryIdled_ =
        "  connection      the wait for Enter ended at the idle time-out (1 s); the run went on as if Enter had been "
        "pressed\n";
};

TEST_F(HostedDoorTest, CallerWhoPressesEnterOrHangsUpIsLoweredAndSeesTheStreamUnchanged) {
    const std::string stream = DoorStream();
    for (const std::string then : {"enter", "hangup"}) {
        fs::remove(bbs_ / "logs" / "host.log");
        const HostedRun run = Host("pty", then, DoorArgs());
        EXPECT_EQ(run.Status(), 0) << then << "\n" << run.doorErrors;
        if (then == "enter") {
            EXPECT_EQ(run.Received(), stream);
            ExpectTerminalRestored(run);
        } else {
            EXPECT_EQ(stream.rfind(run.Received(), 0), 0u) << "the caller received other bytes than the stream's";
        }
        // The drop file's level 30 each time, lowered and saved.
        EXPECT_EQ(DooriesLevel(), 29) << then;
        EXPECT_EQ(LogCount(doorLowered_), 1u) << then;
        EXPECT_EQ(LogCount(doorHungUp_), then == "hangup" ? 1u : 0u) << then;
    }
}

// WWIV starts a door with the caller's terminal on its stderr too: the
// summary, a refusal and the server's paths in them go to the log instead.
TEST_F(HostedDoorTest, WithStderrOnTheCallersTerminalTheSummaryAndARefusalGoToTheLog) {
    const HostedRun run = Host("pty", "enter", DoorArgs(), {"--stderr-on-line"});
    EXPECT_EQ(run.Status(), 0);
    EXPECT_EQ(run.Received(), DoorStream());
    EXPECT_EQ(run.doorErrors, "");
    EXPECT_EQ(DooriesLevel(), 29);
    EXPECT_EQ(LogCount(doorLowered_), 1u);
    EXPECT_EQ(LogCount("tolvane: ran TOLVANE for Doorie on node 1"), 1u);
    EXPECT_EQ(LogCount("  security level  30 -> 29"), 1u);
    EXPECT_EQ(LogCount("  minutes left    256 -> 256"), 1u);
    // Logged by the run and said in the summary: in the log once.
    const std::vector<std::string> log = LogTexts();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& text) { return text.find("no files uploaded or downloaded") != std::string::npos; }),
              1) << ReadBytes(bbs_ / "logs" / "host.log");

    fs::remove(bbs_ / "logs" / "host.log");
    WriteBytes(DoorSys(), DoorSysText({{15, "x30"}}));
    const HostedRun refused = Host("pty", "enter", DoorArgs(), {"--stderr-on-line"}, kBoxEndHex, false);
    EXPECT_EQ(refused.Status(), 1);
    EXPECT_EQ(refused.Received(), "");
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"tolvane: " + DoorSys().string() +
                                                   ":15: the security level \"x30\" is no whole number; correct "
                                                   "the door's set-up in the host, or the file"});
    EXPECT_NE(ReadBytes(bbs_ / "logs" / "host.log").find(" node 0: tolvane: "), std::string::npos);
}

TEST_F(HostedDoorTest, IdleCallerAtTheBoxIsNotWaitedForBeyondTheTimeOut) {
    const HostedRun run = Host("pty", "nothing", DoorArgs({"--idle-timeout", "1"}));
    EXPECT_EQ(run.Status(), 0) << run.doorErrors;
    // The run went on to its end after the wait, the line still up.
    EXPECT_EQ(run.Received(), DoorStream());
    EXPECT_EQ(DooriesLevel(), 29);
    EXPECT_EQ(LogCount(doorLowered_), 1u);
    EXPECT_EQ(LogCount(doorHungUp_), 0u);
    // A host that never passes a hang-up on leaves the door to this time-out:
    // the sysop reads that the wait ended by itself.
    EXPECT_EQ(LogCount(doorIdled_), 1u);
    EXPECT_TRUE(Holds(run.doorErrors, summaryIdled_)) << run.doorErrors;

    // A caller who presses Enter is not said to have idled.
    fs::remove(bbs_ / "logs" / "host.log");
    const HostedRun pressed = Host("pty", "enter", DoorArgs({"--idle-timeout", "20"}));
    EXPECT_EQ(pressed.Status(), 0) << pressed.doorErrors;
    EXPECT_EQ(LogCount(doorLowered_), 1u);
    EXPECT_EQ(LogCount(doorIdled_), 0u);
    EXPECT_FALSE(Holds(pressed.doorErrors, "idle time-out")) << pressed.doorErrors;
}

TEST_F(HostedDoorTest, EnterTypedBeforeTheBoxIsDrawnDoesNotDismissIt) {
    // The caller's Enter after the menu's key waits on the terminal when the
    // door starts; the box waits for one pressed after it shows, here none.
    const HostedRun run = Host("pty", "nothing", DoorArgs({"--idle-timeout", "1"}), {"--type-ahead", "0d"});
    EXPECT_EQ(run.Status(), 0) << run.doorErrors;
    EXPECT_EQ(LogCount(doorIdled_), 1u) << "the typed-ahead Enter dismissed the box";
    EXPECT_EQ(LogCount(doorLowered_), 1u);
    // The door's whole stream after the terminal's echo of the Enter.
    EXPECT_EQ(run.Received(), "\r\n" + DoorStream());
}

TEST_F(HostedDoorTest, ControlKeysAtTheBoxRaiseNoSignalAndTheCallerIsLowered) {
    // Each key the terminal's settings make a signal, as Linux sets them and
    // as WWIV mis-maps them (its interrupt is Ctrl-D), then Enter. The door
    // is a job in front of the terminal, as a shell with job control starts
    // it, so that Ctrl-Z would stop it.
    const struct {
        std::string keys;
        std::string controlKeys;
        std::string interrupt;
        const char* what;
    } cases[] = {
        {"03", "linux", "03", "Ctrl-C, interrupt"}, {"1c", "linux", "03", "Ctrl-\\, quit"},
        {"1a", "linux", "03", "Ctrl-Z, suspend"},   {"04", "wwiv", "04", "Ctrl-D, WWIV's interrupt"},
        {"1a", "wwiv", "04", "Ctrl-Z, WWIV's suspend"},
    };
    const std::string stream = DoorStream();
    for (const auto& c : cases) {
        fs::remove(bbs_ / "logs" / "host.log");
        Sql(bbs_ / "bbs.db", "DELETE FROM users WHERE name = 'Doorie'");
        const HostedRun run = Host("pty", "type", DoorArgs(),
                                   {"--keys", c.keys + "0d", "--control-keys", c.controlKeys, "--job-control"});
        EXPECT_EQ(run.Status(), 0) << c.what << "\n" << run.doorErrors;
        const nlohmann::json& during = run.result["terminal_at_marker"];
        ASSERT_TRUE(during.is_object()) << run.result.dump();
        EXPECT_EQ(during.value("intr", ""), c.interrupt) << c.what;
        EXPECT_FALSE(during.value("isig", true)) << c.what;
        EXPECT_EQ(run.Received(), stream) << c.what;
        ExpectTerminalRestored(run);
        EXPECT_EQ(DooriesLevel(), 29) << c.what;
        EXPECT_EQ(LogCount(doorLowered_), 1u) << c.what;
    }
}

TEST_F(DoorLineTest, RunInBbsModeOnATerminalTakesCtrlCForAKey) {
    const HostedRun run = Host("pty", "type", RunArgs(), {"--keys", "030d", "--job-control"});
    EXPECT_EQ(run.Status(), 0) << run.doorErrors;
    ExpectTerminalRestored(run);
    ExpectSamLoweredAndSaved();
    EXPECT_EQ(LogTexts(), std::vector<std::string>{loweredLine_});
}

TEST_F(DoorLineTest, Door32TelnetCallerOnTheHandedSocketIsLoweredWhetherEnterOrHangUp) {
    for (const std::string then : {"enter", "hangup"}) {
        Sql(bbs_ / "bbs.db", "DELETE FROM messages");
        fs::remove(bbs_ / "logs" / "host.log");
        // DOOR32.SYS: comm type 2, the accepted socket's descriptor, level
        // 20 and 45 minutes; the transfer figures are Sam's stored ones.
        const HostedRun run =
            TelnetHost(then, {TolvaneProgram(), "door", bbs_.string(), "{door32}"}, Door32Options());
        EXPECT_EQ(run.Status(), 0) << then << "\n" << run.doorErrors;
        const nlohmann::json& screen = run.result["screen"];
        ASSERT_TRUE(screen.is_array() && screen.size() == 25) << run.result.dump();
        EXPECT_EQ(screen, run.result["expected_screen"]) << then;
        EXPECT_NE(screen[19].get<std::string>().find("You Have To Upload   :    80 Kbyte"), std::string::npos)
            << screen.dump(1);
        ExpectSamLoweredAndSaved();
        const std::vector<std::string> log = LogTexts();
        EXPECT_EQ(std::count(log.begin(), log.end(), loweredLine_), 1) << then;
        EXPECT_EQ(std::count(log.begin(), log.end(), hungUpLine_), then == "hangup" ? 1 : 0) << then;
    }
}

TEST_F(DoorLineTest, TelnetCallerSeesTheBoxAndIsLoweredWhetherEnterOrHangUp) {
    const struct {
        std::string then;
        std::vector<std::string> log;
    } cases[] = {
        {"enter", {loweredLine_}},
        {"hangup", {loweredLine_, hungUpLine_}},
    };
    for (const auto& c : cases) {
        Sql(bbs_ / "bbs.db", "UPDATE users SET security_level = 20, minutes_left = 45 WHERE name = 'Sam Sample'");
        Sql(bbs_ / "bbs.db", "DELETE FROM messages");
        fs::remove(bbs_ / "logs" / "host.log");
        const HostedRun run = TelnetHost(c.then, RunArgs());
        EXPECT_EQ(run.Status(), 0) << c.then << "\n" << run.doorErrors;
        const nlohmann::json& screen = run.result["screen"];
        ASSERT_TRUE(screen.is_array() && screen.size() == 25) << run.result.dump();
        EXPECT_EQ(screen, run.result["expected_screen"]) << c.then;
        EXPECT_NE(screen[1].get<std::string>().find("TOLVANE V3.00       Download Ratio"), std::string::npos)
            << screen.dump(1);
        EXPECT_NE(screen[19].get<std::string>().find("You Have To Upload   :    80 Kbyte"), std::string::npos)
            << screen.dump(1);
        EXPECT_EQ(screen[21].get<std::string>().rfind("\u2514\u2500", 0), 0u) << "the box's bottom edge: " << screen.dump(1);
        ExpectSamLoweredAndSaved();
        EXPECT_EQ(LogTexts(), c.log) << c.then;
    }
}

// The socket door of ENiGMA 1/2: the host listens on 127.0.0.1, names the
// port in the door's command and writes DOOR32.SYS with comm type 2 and
// handle -1; the door, on a pseudo-terminal, connects, and the bytes on the
// connection are the caller's as they are.
class ServerDoorTest : public DoorLineTest {
protected:
    std::vector<std::string> ConnectingDoor(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args = {TolvaneProgram(), "door", bbs_.string(), "{door32}", "--connect",
                                         "127.0.0.1:{port}"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    HostedRun Served(const std::string& then, const std::vector<std::string>& hostOptions = {},
                     const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> options = {"--door32", (base_ / "DOOR32.SYS").string()};
        options.insert(options.end(), hostOptions.begin(), hostOptions.end());
        return Host("server", then, ConnectingDoor(extra), options);
    }
    void ResetSam() const {
        Sql(bbs_ / "bbs.db", "UPDATE users SET security_level = 20, minutes_left = 45 WHERE name = 'Sam Sample'");
        Sql(bbs_ / "bbs.db", "DELETE FROM messages");
        fs::remove(bbs_ / "logs" / "host.log");
    }
};

TEST_F(ServerDoorTest, CallerOnTheHostsServerSeesTheStreamAndIsLoweredWhetherEnterOrHangUp) {
    const std::string stream = BbsStream();
    // enter; hangup: the host closes the connection; reset: it resets it;
    // signal-hangup: SIGHUP to the door, the connection still open.
    const struct {
        std::string then;
        bool hungUp;
    } cases[] = {{"enter", false}, {"hangup", true}, {"reset", true}, {"signal-hangup", true}};
    for (const auto& c : cases) {
        ResetSam();
        const HostedRun run = Served(c.then);
        EXPECT_EQ(run.Status(), 0) << c.then << "\n" << run.doorErrors;
        if (c.then == "enter") EXPECT_EQ(run.Received(), stream);
        else EXPECT_EQ(stream.rfind(run.Received(), 0), 0u) << c.then << ": other bytes than the stream's";
        EXPECT_EQ(run.result.value("terminal_output", "?"), "") << c.then << ": the door wrote on its terminal";
        ExpectSamLoweredAndSaved();
        const std::vector<std::string> log =
            c.hungUp ? std::vector<std::string>{loweredLine_, hungUpLine_} : std::vector<std::string>{loweredLine_};
        EXPECT_EQ(LogTexts(), log) << c.then;
    }
}

TEST_F(ServerDoorTest, BytesOnTheServersConnectionCarryNoTelnet) {
    // 0xFF CR: telnet would read a command and no Enter, and the wait would
    // last to the idle time-out.
    const HostedRun run = Served("type", {"--keys", "ff0d"}, {"--idle-timeout", "30"});
    EXPECT_EQ(run.Status(), 0) << run.doorErrors;
    ExpectSamLoweredAndSaved();
    EXPECT_EQ(LogTexts(), std::vector<std::string>{loweredLine_});
}

}  // namespace
