/*
 * Runs the module's entry point against an in-memory host and checks the calls recorded there, the
 * screen bytes, the files and the caller's records afterwards. A case builds its records, puts the
 * settings text on the host and then starts the run, since the run works on what it finds there. A
 * whole run clears the screen, writes the activity note, reads the settings, compares the caller's
 * downloads with the ratio and ends with a refresh or a clear screen. Cases that stop sooner, or
 * throw, pin down how far the run got.
 */
#include "core/run/main_entry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "memory_host.h"
#include "test_records.h"

namespace tolvane {
namespace {

using testing::Call;
using testing::MemoryHost;
using testing::PutIni;
using testing::RunModule;
using testing::TestCaller;
using testing::TestLimitRow;
using testing::TestRecords;

// Tier 1 is level 20, so 19 is the level a raise starts from and a lowering ends at. MSGAREA and
// TEARLINE come back as the area and the last line of a posted message.
constexpr char kIni[] = "SECURITY1=20\nFILERATIO1=5\nMSGAREA=3\nTEARLINE=BBS\n";
// The literal is split after \x03 because a hex escape takes in the hex digits that follow it:
// joined up, the C of COMMANDLINE would become part of the escape. The closing \x09 is the wait
// for Enter.
constexpr char kNotice[] =
    "\x0C\x03" "COMMANDLINE PARAMETERS NOT LONGER USED, CONFIGURE BY INIFILE !!\x09";

// Level 20 has 100 free Kbytes at 20 percent; the row after it is level 19's.
const std::vector<TestLimitRow> kRows = {{20, 60, 100, 20}, {19, 45, 100, 20}};

// The posted message takes its text from these files, so cases that check a message body need them
// in place before the run.
void PutTemplates(MemoryHost& host, const TestRecords& records) {
    host.PutFile(records.TemplatePath("ratio.up"), "Ratio restored.\r\n");
    host.PutFile(records.TemplatePath("ratio.dwn"), "Ratio exceeded.\r\n");
}

// The misuses are compared with an empty list rather than counted, so that a failure prints what
// the host noted.
void ExpectNothingLeftOpen(const MemoryHost& host) {
    EXPECT_EQ(host.OpenStreamCount(), 0u);
    EXPECT_EQ(host.OpenHandleCount(), 0u);
    EXPECT_EQ(host.OutstandingBlocks(), 0u);
    EXPECT_EQ(host.Misuses(), std::vector<std::string>{});
}

// The bytes the module may change: the caller's SecurityLevel, nothing else.
void ExpectOnlyTheLevelChanged(const TestRecords& records, const TestRecords& before) {
    // The sizes are checked first because the loop indexes both records. A failed ASSERT returns
    // from this helper alone; the calling test goes on.
    ASSERT_EQ(records.user.size(), records.OriginalUser().size());
    for (std::size_t i = 0; i < records.user.size(); ++i) {
        // The level takes two bytes and both are skipped: going from 256 to 255, for instance,
        // changes the high byte as well as the low one.
        if (i == user_field::kSecurityLevel || i == user_field::kSecurityLevel + 1) continue;
        ASSERT_EQ(records.user[i], records.OriginalUser()[i]) << "user byte " << i;
    }
    // The user record carries its own original, but the limits and the configuration have to be
    // compared with a copy taken before the run.
    EXPECT_EQ(records.limits, before.limits);
    EXPECT_EQ(records.config, before.config);
}

// A caller with 4 files and 200 Kbytes uploaded. Built by a call, not in the
// case table's braces: GCC 12 at -O3 warns of an uninitialised string when a
// table of cases builds one in place.
TestCaller JohnDoe(std::uint16_t level, std::uint32_t numDownloads, std::uint32_t kbDownloaded) {
    // At a file ratio of 5 the 4 files allow 4 * 5 = 20 downloads, and at 20 percent the 200
    // Kbytes earn 200 * 100 / 20 = 1000. With 100 Kbytes free, 500 downloaded counts as 400 and is
    // within the ratio, while 1500 counts as 1400 and is over.
    return {"JOHN DOE", level, numDownloads, kbDownloaded, 4, 200};
}

// A raise needs both ratios kept at one level below the tier; a lowering needs either one exceeded
// at the tier itself. A caller already one below the tier who is over the ratio keeps the level,
// so repeated runs do not push him further down.
TEST(MainEntry, RunsTheStepsEachRatioOutcomeCallsFor) {
    struct OutcomeCase {
        const char* label;
        TestCaller caller;
        bool withinKb, withinFile;
        std::uint16_t levelAfter;
        std::size_t refreshes;
        bool finalClear;
        std::size_t minutesAsked;
        std::vector<Call> actions;
    };
    // An empty list in the table means that no level change, and so no host action, is expected.
    const std::vector<Call> up = {{"RunHostAction", {"5", "RATIO_UP"}}};
    const std::vector<Call> down = {{"RunHostAction", {"5", "RATIO_DW"}}};
    const OutcomeCase cases[] = {
        {"both kept, one below tier 1: raised", JohnDoe(19, 18, 500), true, true,
         20, 1, false, 0, up},
        {"both kept at tier 1: nothing changes", JohnDoe(20, 18, 500), true, true,
         20, 1, false, 0, {}},
        {"Kbytes kept, files exceeded: lowered", JohnDoe(20, 30, 500), true, false,
         19, 2, true, 1, down},
        {"Kbytes exceeded, files kept: lowered", JohnDoe(20, 18, 1500), false, true,
         19, 1, true, 1, down},
        {"both exceeded: lowered", JohnDoe(20, 30, 1500), false, false, 19, 1, true,
         1, down},
        {"Kbytes exceeded one below tier 1: kept", JohnDoe(19, 18, 1500), false,
         true, 19, 1, true, 1, {}},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The first row follows the caller's level, so callers at 19 and at 20 are measured with
        // the same 100 free Kbytes and 20 percent. Without a row for the level the run would end
        // early.
        TestRecords records(c.caller, {{c.caller.level, 60, 100, 20}, {7, 45, 100, 20}});
        // Must be copied before the run, which writes the new level into the records in place.
        const TestRecords before = records;
        MemoryHost host;
        host.minutesLeft = 30;
        PutIni(host, records, kIni);
        PutTemplates(host, records);

        EXPECT_EQ(RunModule(host, records), 0);

        EXPECT_EQ(records.LevelNow(), c.levelAfter);
        EXPECT_EQ(host.CountOf("RefreshUser"), c.refreshes);
        // The last call tells the two endings apart: a run that found either ratio exceeded
        // finishes by clearing the screen, one that found both kept finishes with the refresh.
        const Call lastCall = c.finalClear ? Call{"Print", {"\x0C"}} : Call{"RefreshUser", {}};
        EXPECT_EQ(host.Calls().back(), lastCall);
        EXPECT_EQ(host.CountOf("MinutesLeft"), c.minutesAsked);
        EXPECT_EQ(host.CallsTo("RunHostAction"), c.actions);
        // The list holds one action or none, so its size also gives the number of log lines and
        // messages: one of each goes with a level change.
        EXPECT_EQ(host.CountOf("WriteLog"), c.actions.size());
        EXPECT_EQ(host.Posted().size(), c.actions.size());
        EXPECT_EQ(host.CountOf("ExitModule"), 0u);
        // The warning rows end the box with the minutes read after them.
        const bool warned = host.Screen().find("You Have To Upload") != std::string::npos;
        // The upload warning depends on the Kbytes alone. In the case with just the files exceeded
        // the caller is lowered without seeing it.
        EXPECT_EQ(warned, !c.withinKb);
        ExpectOnlyTheLevelChanged(records, before);
        ExpectNothingLeftOpen(host);
    }
}

TEST(MainEntry, LowersTheExampleCallerAndAdjustsTheMinutesFromTheWarning) {
    // The caller of the road through one run: 1400 Kbytes relative download
    // against 1000 earned, 30 files against 20 allowed.
    TestRecords records(JohnDoe(20, 30, 1500), kRows);
    MemoryHost host;
    host.minutesLeft = 40;
    PutIni(host, records, kIni);
    PutTemplates(host, records);
    RunModule(host, records);

    EXPECT_EQ(records.LevelNow(), 19);
    // Comparing the exact list fixes the order and also that each of these calls was made once.
    // The refresh comes last, after the level has been changed and announced.
    EXPECT_EQ(host.Ops({"MinutesLeft", "AdjustMinutes", "WriteLog", "PostMessage",
                        "RunHostAction", "RefreshUser"}),
              (std::vector<std::string>{"MinutesLeft", "AdjustMinutes", "WriteLog", "PostMessage",
                                        "RunHostAction", "RefreshUser"}));
    EXPECT_EQ(host.CallsTo("AdjustMinutes"), (std::vector<Call>{{"AdjustMinutes", {"7"}}}));
    EXPECT_EQ(host.CallsTo("WriteLog").at(0).args[2],
              "TOLVANE: JOHN DOE Degraded to sec.level 19");
    // Stops the test here if nothing was posted, since the lines below index the first message.
    ASSERT_EQ(host.Posted().size(), 1u);
    EXPECT_EQ(host.Posted()[0].recipient, "JOHN DOE");
    EXPECT_EQ(host.Posted()[0].area, 3);
    // The template's own line end is kept, two more follow it, and then comes the TEARLINE value
    // between 0xC4 bytes.
    EXPECT_EQ(host.Posted()[0].body, "Ratio exceeded.\r\n\r\n\r\n \xC4\xC4\xC4 BBS \xC4\xC4\xC4");
}

TEST(MainEntry, OpensWithAClearScreenAndTheNoticeForCommandLineWords) {
    // Each call runs on a new host with new records, so the recordings can be compared call by
    // call with nothing carried over.
    auto runWith = [](std::vector<std::string> words) {
        auto host = std::make_unique<MemoryHost>();
        TestRecords records(JohnDoe(20, 18, 500), kRows);
        PutIni(*host, records, kIni);
        RunModule(*host, records, std::move(words));
        return host;
    };
    const auto oneWord = runWith({"TOLVANE"});
    const auto noWord = runWith({});
    // The second word looks like a setting on purpose: the run must still match the one-word run,
    // so words are not taken as settings.
    const auto threeWords = runWith({"TOLVANE", "SECURITY1=5", "X"});

    EXPECT_EQ(oneWord->Calls().at(0), (Call{"PutChar", {"\x0C"}}));
    // An empty word list must behave like a lone program name, without the notice.
    EXPECT_EQ(noWord->Calls(), oneWord->Calls());
    EXPECT_EQ(oneWord->Screen().find("COMMANDLINE"), std::string::npos);

    // Three words: the notice once, with its wait for Enter, then the run
    // exactly as with one word.
    const std::vector<Call>& calls = threeWords->Calls();
    // Guards the iterator arithmetic below, which steps over two calls.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], (Call{"PutChar", {"\x0C"}}));
    EXPECT_EQ(calls[1], (Call{"Print", {kNotice}}));
    // Two calls are dropped here, the clear screen and the notice, but just the clear screen from
    // the one-word run; what remains must be identical.
    std::vector<Call> rest(calls.begin() + 2, calls.end());
    std::vector<Call> plain(oneWord->Calls().begin() + 1, oneWord->Calls().end());
    EXPECT_EQ(rest, plain);
    // substr(1) takes off the clear screen byte of the one-word run, which already stands in front
    // of the notice.
    EXPECT_EQ(threeWords->Screen(), std::string("\x0C") + kNotice + oneWord->Screen().substr(1));
}

TEST(MainEntry, WritesTheActivityNoteOverAnOlderLongerFile) {
    struct NoteCase {
        std::string dir;
        std::uint16_t node;
        std::string path;
    };
    // 3 + 120 + 1 = 124 characters, and 134 with the file name.
    const std::string longDir = "D:\\" + std::string(120, 'B') + "\\";
    const NoteCase cases[] = {
        {"D:\\BBS\\", 3, "D:\\BBS\\USERDOES.3"},
        {"D:\\BBS\\", 12, "D:\\BBS\\USERDOES.12"},
        // The node number is written signed.
        {"D:\\BBS\\", 65535, "D:\\BBS\\USERDOES.-1"},
        // A long directory is kept whole: a cut path would name another file.
        {longDir, 7, longDir + "USERDOES.7"},
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.path);
        TestRecords records(JohnDoe(20, 18, 500), kRows);
        records.systemDir = c.dir;
        records.nodeNumber = c.node;
        MemoryHost host;
        PutIni(host, records, kIni);
        // 100 old bytes against a note of 20: if the file were not emptied when created, 80 of
        // them would remain behind the note.
        host.PutFile(c.path, std::string(100, 'o'));

        RunModule(host, records);

        // The length is passed because the note includes its terminating zero: 19 characters plus
        // one. Built from the literal alone, the string would stop before that zero.
        EXPECT_EQ(host.FileBytes(c.path), std::string("Using Tolvane V3.00\0", 20));
        const std::vector<Call> noteCalls = {{"CreateFile", {c.path, "128"}},
                                             {"WriteHandle", {"5", "20"}},
                                             {"CloseHandle", {"5"}}};
        std::vector<Call> made;
        // Matching on "Handle" in the name also catches handle calls not listed above, so an extra
        // write or a second close fails the comparison.
        for (const Call& call : host.Calls())
            if (call.op.find("Handle") != std::string::npos || call.op == "CreateFile")
                made.push_back(call);
        EXPECT_EQ(made, noteCalls);
        ExpectNothingLeftOpen(host);
    }
}

TEST(MainEntry, GoesOnSilentlyWhenTheNoteCannotBeCreated) {
    TestRecords records(JohnDoe(20, 18, 500), kRows);
    MemoryHost reference;
    PutIni(reference, records, kIni);
    RunModule(reference, records);

    // A second, equal set of records, so that nothing the reference run did to the first can
    // influence this one.
    TestRecords again(JohnDoe(20, 18, 500), kRows);
    MemoryHost host;
    host.failCreateFile = true;
    PutIni(host, again, kIni);
    RunModule(host, again);

    EXPECT_FALSE(host.HasFile(again.NotePath()));
    EXPECT_EQ(host.CountOf("WriteHandle") + host.CountOf("CloseHandle"), 0u);
    // Index 2 comes after the clear screen at 0 and the create attempt at 1.
    EXPECT_EQ(host.Calls().at(2).op, "FileExists");  // the configuration comes next
    EXPECT_EQ(host.Screen(), reference.Screen());
}

TEST(MainEntry, EndsBeforeAnyBoxWhenTheLevelHasNoRatio) {
    struct NoRatioCase {
        const char* label;
        std::vector<TestLimitRow> rows;
    };
    // This caller is over both ratios and would be lowered if a ratio applied. Rows for 10 and 30
    // do not serve level 20: the level must match exactly.
    const NoRatioCase cases[] = {
        {"no row for the level", {{10, 60, 100, 20}, {30, 60, 100, 20}}},
        {"an empty table", {}},
        {"ratio percent 0", {{20, 60, 100, 0}}},
    };
    for (const NoRatioCase& c : cases) {
        SCOPED_TRACE(c.label);
        TestRecords records(JohnDoe(20, 30, 1500), c.rows);
        MemoryHost host;
        PutIni(host, records, kIni);
        EXPECT_EQ(RunModule(host, records), 0);
        EXPECT_EQ(host.Screen(), "\x0C");
        EXPECT_EQ(host.Ops().back(), "ExitModule");
        EXPECT_EQ(host.CountOf("ExitModule"), 1u);
        EXPECT_EQ(host.Ops({"SetColor", "PrepareScreen", "RefreshUser", "MinutesLeft"}),
                  std::vector<std::string>{});
        // The note is already written when the run finds that there is no ratio.
        EXPECT_EQ(host.FileBytes(records.NotePath()).size(), 20u);
        EXPECT_EQ(records.LevelNow(), 20);
    }
}

TEST(MainEntry, DoesNothingWithRecordsTooSmallForTheirFields) {
    TestRecords records(JohnDoe(20, 30, 1500), kRows);
    MemoryHost host;
    PutIni(host, records, kIni);
    HostData data = records.Data();
    // Shortens the view by one byte below the minimum; the record itself stays as it is.
    data.currentUser = data.currentUser.first(user_field::kMinRecordSize - 1);
    EXPECT_EQ(MainEntry(host, data, 1, nullptr), 0);
    // Restores the full user record, so that the null directory is the sole reason for the second
    // refusal.
    data = records.Data();
    data.systemDir = nullptr;
    EXPECT_EQ(MainEntry(host, data, 1, nullptr), 0);
    // Not even the clear screen is sent: the records are checked before the host is first called.
    EXPECT_EQ(host.Calls(), std::vector<Call>{});
}

// A host whose services throw, as a faulty host might.
class ThrowingHost : public MemoryHost {
public:
    explicit ThrowingHost(bool standard) : standard_(standard) {}
    // Throws either a standard exception or a plain int. A handler for std::exception would let
    // the int pass, so both kinds are needed to show that nothing gets out. The run asks for the
    // settings file after clearing the screen and trying the note, so it is already under way.
    int FileExists(const char*) override {
        if (standard_) throw std::runtime_error("host failure");
        throw 42;
    }

private:
    bool standard_;
};

TEST(MainEntry, LetsNoExceptionReachTheHost) {
    for (const bool standard : {true, false}) {
        TestRecords records(JohnDoe(20, 30, 1500), kRows);
        ThrowingHost host(standard);
        EXPECT_EQ(RunModule(host, records), 0);
    }
}

// MainEntry gives 0 whatever happened; the outcome tells a host that can
// act on it which of the four ends the run came to.
TEST(RunToEnd, TellsHowTheRunEnded) {
    enum class Setup { kIni, kNoIni, kHostThrows, kShortUserRecord };
    const struct {
        const char* label;
        Setup setup;
        RunEnd expected;
    } cases[] = {
        {"a whole run", Setup::kIni, RunEnd::kCompleted},
        {"TOLVANE.INI missing: ended early", Setup::kNoIni, RunEnd::kEndedEarly},
        {"an exception inside the run", Setup::kHostThrows, RunEnd::kFailed},
        {"a user record short of its fields", Setup::kShortUserRecord, RunEnd::kNotStarted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestRecords records(JohnDoe(20, 30, 1500), kRows);
        ThrowingHost throwing(true);
        MemoryHost plain;
        // Both operands are objects, so the result is a reference to the chosen one and not a
        // copy; the throwing override stays in effect through the base type.
        MemoryHost& host = c.setup == Setup::kHostThrows ? throwing : plain;
        if (c.setup != Setup::kNoIni) PutIni(host, records, kIni);
        PutTemplates(host, records);
        HostData data = records.Data();
        if (c.setup == Setup::kShortUserRecord)
            data.currentUser = data.currentUser.first(user_field::kMinRecordSize - 1);
        EXPECT_EQ(RunToEnd(host, data, 1).end, c.expected);
        // ExitModule belongs to the early end alone: a run that failed or never started must not
        // call it either.
        EXPECT_EQ(host.CountOf("ExitModule"), c.expected == RunEnd::kEndedEarly ? 1u : 0u);
    }
}

}  // namespace
}  // namespace tolvane
