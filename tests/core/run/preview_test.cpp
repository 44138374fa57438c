// The preview of a run against the run itself: for every caller, settings
// and limits table below, what PreviewRun says the next run does is what
// MainEntry then does on the in-memory host.
#include "core/run/preview.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/config/decimal_text.h"
#include "core/enforce/change_notices.h"
#include "memory_host.h"
#include "core/run/main_entry.h"
#include "host/settings/settings_text.h"
#include "test_records.h"

namespace tolvane {
namespace {

using testing::MemoryHost;
using testing::PutIni;
using testing::RunModule;
using testing::TestCaller;
using testing::TestLimitRow;
using testing::TestRecords;
using Kind = LevelDecision::Kind;

// A TOLVANE.INI held as text, read with the host's settings syntax.
class IniTextSource final : public SettingsSource {
public:
    // No value means that there is no file; an empty text is a file without keys. The two lead to
    // different outcomes.
    explicit IniTextSource(std::optional<std::string> text) : text_(std::move(text)) {}

    bool Exists() override { return text_.has_value(); }
    // Reads the text without checking that there is one, so Exists must have given true first.
    // When the key is missing the buffer is left untouched and the result is false.
    bool Lookup(const char* key, char* buffer, std::uint16_t capacity) override {
        const auto value = host::settings::FindSetting(*text_, key);
        if (value) host::settings::PlaceValue(*value, buffer, capacity);
        return value.has_value();
    }
    // Uses the module's own conversion where a real run asks the host. The conversion test below
    // holds the two to the same results; if they drifted apart, a preview and a run could read
    // different tiers from one file.
    std::int16_t DecimalToNumber(const char* text) override { return DecimalTextToNumber(text); }

private:
    std::optional<std::string> text_;
};

// The minutes are passed in because a preview has no host to ask for them.
RunPreview Preview(TestRecords& records, const std::optional<std::string>& ini, std::int16_t minutes) {
    IniTextSource source(ini);
    return PreviewRun(records.Data(), source, minutes);
}

// A value text of TOLVANE.INI as the run reads it through the host's decimal
// service and as a preview reads it with the module's own conversion: the
// low 16 bits of its decimal value. Past the digits the host's own rule
// holds: blanks and a sign may lead, the first other character ends the
// number, and no digits give 0.
TEST(DecimalConversion, GivesTheLow16BitsOfTheValueOnBothReadings) {
    // Values outside the signed 16-bit range wrap by 65536: 32768 - 65536 = -32768, and -32769 +
    // 65536 = 32767.
    const struct {
        const char* text;
        std::int16_t number;
    } cases[] = {
        {"0", 0},
        {"20", 20},
        {"32767", 32767},
        {"-1", -1},  // held as 65535 by a FILERATIO
        {"65535", -1},
        {"32768", -32768},
        {"65536", 0},
        {"70000", 4464},  // 70000 - 65536
        {"-32769", 32767},
        {"99999999999", -6145},  // 0x174876E7FF: low bits 0xE7FF
        {"12345", 12345},  // the longest value the reader hands over
        {"  -1", -1},
        {"\t+7", 7},
        {"12abc", 12},
        {"7 5", 7},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"        ", 0},  // the blank refill of the value buffer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // Both conversions are held against the written number and not against each other, so an
        // error they share would still show.
        EXPECT_EQ(host::settings::DecimalToNumber(c.text), c.number) << "the host's service";
        EXPECT_EQ(DecimalTextToNumber(c.text), c.number) << "the preview's reading";
    }
}

TEST(DecideLevelChange, GivesEachKindOfOutcomeWithItsDetail) {
    // Tiers at 20 and 30 make 19 and 29 the levels one below a tier, from which a caller can be
    // raised but not lowered.
    constexpr char kTiers[] = "SECURITY1=20\nSECURITY2=30\nFILERATIO1=5\nFILERATIO2=5\n";
    // Lowering from 20 leads to level 19, whose limit of 45 minutes is the value expected after
    // the change. Level 50 has a row but a ratio of 0, and 77 has no row, which gives the two
    // reasons for having no ratio.
    const std::vector<TestLimitRow> rows = {{20, 60, 100, 20}, {19, 45, 100, 20}, {30, 90, 0, 20},
                                            {29, 10, 0, 20}, {50, 30, 0, 0}};
    // An empty newLevel or timeLimitAfter says that the decision must not carry one. The reason in
    // noRatio counts just for cases of kind kNoRatio.
    struct DecisionCase {
        const char* label;
        TestCaller caller;
        Kind kind;
        std::optional<std::uint16_t> newLevel;
        std::optional<std::int16_t> timeLimitAfter;
        NoRatioReason noRatio = NoRatioReason::kNoLimitRow;
    };
    const DecisionCase cases[] = {
        {"both kept one below a tier", {"A", 19, 18, 500, 4, 200}, Kind::kRaise, 20, {}},
        {"both kept at a tier", {"A", 20, 18, 500, 4, 200}, Kind::kKeep, {}, {}},
        {"Kbytes exceeded at a tier", {"A", 20, 18, 1500, 4, 200}, Kind::kLower, 19, 45},
        {"files exceeded at a tier", {"A", 20, 30, 500, 4, 200}, Kind::kLower, 19, 45},
        {"exceeded one below a tier", {"A", 19, 30, 1500, 4, 200}, Kind::kKeep, {}, {}},
        {"lowered from the row before last", {"A", 29, 9, 9, 0, 0}, Kind::kKeep, {}, {}},
        {"no limits row", {"A", 77, 0, 0, 0, 0}, Kind::kNoRatio, {}, {}},
        {"ratio 0", {"A", 50, 0, 0, 0, 0}, Kind::kNoRatio, {}, {},
         NoRatioReason::kZeroRatioPercent},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.label);
        TestRecords records(c.caller, rows);
        const RunPreview preview = Preview(records, kTiers, 30);
        EXPECT_EQ(preview.decision.kind, c.kind);
        // Presence is compared before the value, so an unexpected change fails here, and the level
        // below is read when both sides have one.
        EXPECT_EQ(preview.decision.change.has_value(), c.newLevel.has_value());
        if (c.newLevel && preview.decision.change) {
            EXPECT_EQ(preview.decision.change->newLevel, *c.newLevel);
        }
        EXPECT_EQ(preview.decision.timeLimitAfter, c.timeLimitAfter);
        // The reason is compared for this kind alone; the other cases leave it at its default.
        if (c.kind == Kind::kNoRatio) {
            EXPECT_EQ(preview.decision.noRatio, c.noRatio);
        }
    }
}

TEST(PreviewRun, ReportsAMissingSettingsFileAndTouchesNoRecord) {
    TestRecords records({"A", 20, 30, 1500, 4, 200}, {{20, 60, 100, 20}});
    const std::vector<std::uint8_t> before = records.user;
    EXPECT_EQ(Preview(records, std::nullopt, 30).decision.kind, Kind::kNoSettings);
    // An empty settings file counts as present, so the preview goes on to decide from absent keys.
    EXPECT_NE(Preview(records, "", 30).decision.kind, Kind::kNoSettings);
    EXPECT_EQ(records.user, before);
}

// What one run did to the caller, as the host saw it.
struct RunResult {
    // An empty minutesChange means that the minutes were never adjusted, which is not the same as
    // an adjustment by 0. An empty subject means that no message was posted.
    bool endedEarly = false;
    std::uint16_t level = 0;
    std::optional<std::int16_t> minutesChange;
    std::optional<std::string> subject;

    // Compares member by member, so one comparison covers the whole result of a run.
    bool operator==(const RunResult&) const = default;
};
// GoogleTest finds this through the namespace of its argument, so it has to stay beside RunResult.
// Without it a mismatch would be shown as raw bytes.
void PrintTo(const RunResult& r, std::ostream* out) {
    *out << "{early " << r.endedEarly << ", level " << r.level << ", minutes "
         << (r.minutesChange ? std::to_string(*r.minutesChange) : "none") << ", message "
         << r.subject.value_or("none") << "}";
}

// Performs a real run and reads the result back from the host and the records. No template files
// are put in place, so a level change must post its message without them; that is why the subject
// is compared and not the body.
RunResult WhatTheRunDid(const TestCaller& caller, const std::vector<TestLimitRow>& rows,
                        const std::optional<std::string>& ini, std::int16_t minutes) {
    MemoryHost host;
    host.minutesLeft = minutes;
    TestRecords records(caller, rows);
    // Without a value no file is put on the host, which is how the missing settings file is
    // reproduced.
    if (ini) PutIni(host, records, *ini);
    RunModule(host, records);
    RunResult result;
    result.endedEarly = host.CountOf("ExitModule") == 1;
    result.level = records.LevelNow();
    // The host records arguments as text, so the minutes are turned back into a number.
    if (const auto adjust = host.CallsTo("AdjustMinutes"); !adjust.empty())
        result.minutesChange = static_cast<std::int16_t>(std::stoi(adjust.at(0).args.at(0)));
    if (!host.Posted().empty()) result.subject = host.Posted().at(0).subject;
    return result;
}

// Brings a preview into the same form as a run's result. It starts from the caller's present level
// because the preview reports a change, if there is one, and leaves the record alone.
RunResult WhatThePreviewSays(const TestCaller& caller, const std::vector<TestLimitRow>& rows,
                             const std::optional<std::string>& ini, std::int16_t minutes) {
    TestRecords records(caller, rows);
    const RunPreview preview = Preview(records, ini, minutes);
    RunResult result;
    result.level = caller.level;
    // A run that ends early changes no level, adjusts no minutes and posts nothing, so the
    // remaining fields must stay empty.
    if (preview.decision.EndsEarly()) {
        result.endedEarly = true;
        return result;
    }
    if (preview.decision.change) result.level = preview.decision.change->newLevel;
    if (preview.decision.kind == Kind::kRaise) result.subject = kRaiseNotice.subject;
    if (preview.decision.kind == Kind::kLower) result.subject = kLowerNotice.subject;
    // Copied whatever the kind of decision, so a preview that announces minutes where the run
    // adjusts none is a mismatch.
    result.minutesChange = preview.minutesChange;
    return result;
}

TEST(PreviewRun, PredictsWhatTheRunDoesForGeneratedCallers) {
    // In the second text level 20 is tier 1 and also one below tier 2 at 21, so the preview and
    // the run must settle the overlap in the same way.
    const std::vector<std::optional<std::string>> inis = {
        "SECURITY1=20\nSECURITY2=30\nSECURITY3=40\nSECURITY4=50\n"
        "FILERATIO1=5\nFILERATIO2=3\nFILERATIO3=0\nFILERATIO4=65535\n",
        // Overlapping tiers, tiers below 1, and a value read within its size.
        "SECURITY1=20\nSECURITY2=21\nSECURITY3=0\nSECURITY4=-4\nFILERATIO2=123456\n",
        // No keys at all, and no file at all.
        "",
        std::nullopt,
    };
    // Besides ordinary rows these hold limits at the edges: a negative time, 32767 minutes, 65535
    // free Kbytes, and percentages of 0, 1, 101 and 255.
    const std::vector<std::vector<TestLimitRow>> tables = {
        {{19, 45, 100, 20}, {20, 60, 100, 20}, {29, 30, 50, 30}, {30, 90, 0, 101},
         {39, -5, 65535, 1}, {40, 32767, 10, 255}, {49, 20, 0, 50}, {50, 60, 100, 20}},
        {{20, 60, 100, 20}, {21, 10, 0, 34}, {19, 0, 1000, 0}, {0, 5, 5, 5}},
        {},
    };
    // Values lie around 1000 and at the ends of 16 and 32 bits. The largest one times a file ratio
    // of 5 no longer fits 32 bits, so a difference in how the two sides calculate would show.
    const std::vector<std::uint32_t> counters = {0, 1, 4, 9, 10, 100, 999, 1000, 1001, 1505,
                                                 65535, 4294967295u};
    // Tiers, levels one below them, and levels such as 77 that have no row in the tables.
    const std::vector<std::uint16_t> levels = {0, 18, 19, 20, 21, 29, 30, 39, 40, 49, 50, 77,
                                               65535};
    // The seed is fixed and the standard defines the generator's output, so a failing caller can
    // be produced again.
    std::mt19937 random(7);
    // Gives a copy of the chosen element. The container must not be empty, as its size is the
    // divisor.
    auto pick = [&](const auto& from) { return from[random() % from.size()]; };
    for (int i = 0; i < 600; ++i) {
        // The values in braces are evaluated from left to right, which keeps the order of the
        // random draws fixed; arguments of an ordinary function call would not promise that.
        const TestCaller caller{"CALLER " + std::to_string(i), pick(levels), pick(counters),
                                pick(counters), pick(counters), pick(counters)};
        // Taken in turn rather than drawn, so each of the four settings gets 600 / 4 = 150
        // callers.
        const auto& ini = inis[static_cast<std::size_t>(i) % inis.size()];
        const auto& rows = pick(tables);
        // Gives -20 to 179. The remainder is unsigned and is made an int before 20 is taken off;
        // otherwise 5 - 20 would wrap to a huge number.
        const auto minutes = static_cast<std::int16_t>(static_cast<int>(random() % 200) - 20);
        SCOPED_TRACE("caller " + std::to_string(i) + " at level " + std::to_string(caller.level));
        EXPECT_EQ(WhatThePreviewSays(caller, rows, ini, minutes),
                  WhatTheRunDid(caller, rows, ini, minutes));
    }
}

}  // namespace
}  // namespace tolvane
