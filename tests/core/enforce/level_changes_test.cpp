/*
 * Checks level changes in two layers: first the decisions on their own, then a decision carried
 * out on a host. DecideRaise, DecideLower and DecideTimeAdjustment are compared with tables of
 * plain values. The fixture's Apply chains DecideLevelChange and ApplyLevelDecision on the same
 * records; the tests then read the level back from the user block and compare the recorded calls,
 * their order and the posted message. LevelWatchingHost notes the level during the log and minutes
 * calls, since afterwards nobody could tell whether it was written before them.
 */
#include "core/enforce/level_changes.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "memory_host.h"
#include "test_records.h"

namespace tolvane {
namespace {

using testing::Call;
using testing::MemoryHost;
using testing::TestLimitRow;
using testing::TestRecords;

RatioSettings WithTiers(std::array<std::int16_t, 4> levels) {
    RatioSettings settings;
    settings.SECURITY = levels;
    return settings;
}

// A raise needs the file ratio kept and a tier above 0 that equals the level plus one. The limit
// above 0 matters at the top of the range: 65535 + 1 wraps to 0 in 16 bits and would meet an unset
// tier, and 65530 + 1 = 65531 is the bit pattern of -5.
TEST(DecideRaise, RaisesFromOneBelowTheFirstMatchingTier) {
    struct RaiseCase {
        const char* label;
        std::array<std::int16_t, 4> tiers;
        std::uint16_t level;
        bool withinFileRatio;
        std::optional<std::pair<int, std::uint16_t>> change;  // tier, new level
    };
    const RaiseCase cases[] = {
        {"one below tier 1", {20, 30, 40, 50}, 19, true, std::pair{1, 20}},
        {"one below tiers 2 and 3: tier 2 wins", {20, 30, 30, 50}, 29, true, std::pair{2, 30}},
        {"at tier 1 and one below tier 2", {20, 21, 40, 50}, 20, true, std::pair{2, 21}},
        {"at a tier only: no raise", {20, 30, 40, 50}, 20, true, std::nullopt},
        {"file ratio exceeded", {20, 30, 40, 50}, 19, false, std::nullopt},
        {"raise to the lowest level a tier can take", {1, 30, 40, 50}, 0, true, std::pair{1, 1}},
        {"an unset tier raises nobody to 0", {0, 0, 0, 0}, 65535, true, std::nullopt},
        {"a negative tier raises nobody", {-5, 0, 0, 0}, 65530, true, std::nullopt},
    };
    for (const RaiseCase& c : cases) {
        SCOPED_TRACE(c.label);
        const auto change = DecideRaise(WithTiers(c.tiers), c.level, c.withinFileRatio);
        // ASSERT, because going on with a raise where none is expected would dereference the empty
        // c.change below.
        ASSERT_EQ(change.has_value(), c.change.has_value());
        if (change) {
            EXPECT_EQ(change->tier, c.change->first);
            EXPECT_EQ(change->newLevel, c.change->second);
        }
    }
}

TEST(DecideLower, LowersFromTheFirstTierAtTheLevel) {
    struct LowerCase {
        const char* label;
        std::array<std::int16_t, 4> tiers;
        std::uint16_t level;
        std::optional<std::pair<int, std::uint16_t>> change;
    };
    // Here a tier must equal the level itself, and the new level is one less. Tiers at or below 0
    // are passed over: 0 - 1 would wrap to 65535, and level 65535 has the same 16 bits as tier -1.
    // Going from 1 to 0 is allowed.
    const LowerCase cases[] = {
        {"at tier 1", {20, 30, 40, 50}, 20, std::pair{1, 19}},
        {"at tier 4", {20, 30, 40, 50}, 50, std::pair{4, 49}},
        {"two tiers at the level: tier 1 wins", {20, 20, 40, 50}, 20, std::pair{1, 19}},
        {"one below a tier is not at it", {20, 30, 40, 50}, 19, std::nullopt},
        {"tier 1 lowers to 0", {1, 30, 40, 50}, 1, std::pair{1, 0}},
        {"an unset tier lowers nobody below 0", {0, 0, 0, 0}, 0, std::nullopt},
        {"a negative tier lowers nobody", {-1, 0, 0, 0}, 65535, std::nullopt},
    };
    for (const LowerCase& c : cases) {
        SCOPED_TRACE(c.label);
        const auto change = DecideLower(WithTiers(c.tiers), c.level);
        ASSERT_EQ(change.has_value(), c.change.has_value());
        if (change) {
            EXPECT_EQ(change->tier, c.change->first);
            EXPECT_EQ(change->newLevel, c.change->second);
        }
    }
}

TEST(DecideTimeAdjustment, AddsTheDifferenceAndTwoWhenTheLimitIsNotBelow) {
    // The first argument is the limit, the second the minutes left: 60 - 45 + 2 = 17, and 10 -
    // (-5) + 2 = 17. A limit below the minutes gives no value rather than a negative one.
    EXPECT_EQ(DecideTimeAdjustment(60, 45), std::optional<std::int16_t>(17));
    EXPECT_EQ(DecideTimeAdjustment(30, 30), std::optional<std::int16_t>(2));
    EXPECT_EQ(DecideTimeAdjustment(20, 45), std::nullopt);
    EXPECT_EQ(DecideTimeAdjustment(10, -5), std::optional<std::int16_t>(17));
    // Taken as unsigned 16 bits, -10 would be 65526 and pass as the higher value.
    EXPECT_EQ(DecideTimeAdjustment(-10, 5), std::nullopt);  // compared signed
}

// Notes the caller's level as the user block holds it at each call that
// comes after a change, to show that the level is written first.
class LevelWatchingHost : public MemoryHost {
public:
    explicit LevelWatchingHost(const TestRecords& records) : records_(records) {}

    void WriteLogV(std::int16_t level, const char* pattern, std::va_list values) override {
        // Read before the base call; a later log call overwrites it, so after a run it tells of
        // the last one.
        levelAtLog = records_.LevelNow();
        MemoryHost::WriteLogV(level, pattern, values);
    }
    void AdjustMinutes(std::int16_t minutes) override {
        levelAtAdjust = records_.LevelNow();
        MemoryHost::AdjustMinutes(minutes);
    }

    std::uint16_t levelAtLog = 0;
    std::uint16_t levelAtAdjust = 0;

private:
    const TestRecords& records_;
};

// The calls of a level change that the caller or the host can see.
const std::vector<std::string> kChangeOps = {"MinutesLeft", "AdjustMinutes", "WriteLog",
                                             "PostMessage", "RunHostAction", "RefreshUser",
                                             "Print"};

class LevelChangeTest : public ::testing::Test {
protected:
    // The two templates differ in their text, so a posted body tells which one was copied. Host
    // and records must agree on the message directory for the copied body to be the one posted.
    void SetUp() override {
        host.msgTmpDir = records.msgTmpDir;
        host.PutFile(records.TemplatePath("ratio.up"), "up");
        host.PutFile(records.TemplatePath("ratio.dwn"), "down");
        settings = WithTiers({20, 30, 40, 50});
        settings.MessageTrailer = "\r\n\r\n \xC4\xC4\xC4 BBS \xC4\xC4\xC4";
    }

    // `callerLimit` is the index of the caller's row in the limit table, counted from 0; the
    // lowering takes its new time limit from the row after it.
    static RatioStatistics StatsAt(std::size_t callerLimit, bool withinKbRatio, bool withinFileRatio) {
        RatioStatistics stats;
        stats.CallerLimit = callerLimit;
        stats.WithinKbRatio = withinKbRatio;
        stats.WithinFileRatio = withinFileRatio;
        return stats;
    }

    // The decision a run makes on `stats` for the caller of `lent`, applied
    // as the run applies it.
    std::optional<std::int16_t> Apply(HostServices& on, TestRecords& lent, const RatioStatistics& stats,
                                      const WarningState& warning) {
        const HostData data = lent.Data();
        // The level is read here, before anything is applied, so a test sets it in the user block
        // first. Apply returns the minutes added, or nothing when none were.
        const LevelDecision decision =
            DecideLevelChange(&settings, RatioStanding{stats}, lent.LevelNow(), Limits(data));
        return ApplyLevelDecision(on, data, settings, stats, warning, decision);
    }

    // Level 20 stands in row 1, which is why the tests on these records pass 1 to StatsAt.
    TestRecords records{{"JOHN DOE", 20, 0, 0, 0, 0},
                        {{10, 90, 100, 20}, {20, 45, 100, 20}, {30, 60, 100, 20}}};
    LevelWatchingHost host{records};
    RatioSettings settings;
};

TEST_F(LevelChangeTest, RaiseSetsTheLevelThenLogsNotifiesAndRequestsTheAction) {
    records.user[user_field::kSecurityLevel] = 29;
    // Level 29 is one below tier 2 at 30. A raise leaves the minutes alone, so nothing is
    // returned.
    EXPECT_EQ(Apply(host, records, StatsAt(1, true, true), {}), std::nullopt);

    EXPECT_EQ(records.LevelNow(), 30);
    EXPECT_EQ(host.levelAtLog, 30);
    EXPECT_EQ(host.CallsTo("WriteLog"),
              (std::vector<Call>{{"WriteLog",
                                  {"0", "TOLVANE: %s Upgraded to sec.level %d",
                                   "TOLVANE: JOHN DOE Upgraded to sec.level 30"}}}));
    // kChangeOps leaves out the file calls of the template copy. No Print here: a raise doesn't
    // clear the screen.
    EXPECT_EQ(host.Ops(kChangeOps), (std::vector<std::string>{"WriteLog", "PostMessage",
                                                              "RunHostAction", "RefreshUser"}));
    EXPECT_EQ(host.CallsTo("RunHostAction"),
              (std::vector<Call>{{"RunHostAction", {"5", "RATIO_UP"}}}));
    ASSERT_EQ(host.Posted().size(), 1u);
    EXPECT_EQ(host.Posted()[0].subject, "You restored your Ratio");
    EXPECT_EQ(host.Posted()[0].body, "up" + settings.MessageTrailer);
}

TEST_F(LevelChangeTest, EachStandingRunsItsPassesWithoutAMatch) {
    // Level 10 is at no tier and one below none: only the passes' own calls.
    struct PassCase {
        const char* label;
        bool withinKbRatio;
        bool withinFileRatio;
        std::vector<std::string> ops;
    };
    // The raising pass runs while the Kbyte ratio is kept, the lowering pass once either ratio is
    // exceeded, so files alone exceeded brings both. Each pass refreshes the user even without a
    // match, and the lowering one also clears the screen.
    const PassCase cases[] = {
        {"both kept: the raising pass alone", true, true, {"RefreshUser"}},
        {"files exceeded: both passes", true, false, {"RefreshUser", "RefreshUser", "Print"}},
        {"Kbytes exceeded: the lowering pass", false, true, {"RefreshUser", "Print"}},
        {"both exceeded: the lowering pass", false, false, {"RefreshUser", "Print"}},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.label);
        host.ClearRecord();
        records.user[user_field::kSecurityLevel] = 10;
        const WarningState warning{!c.withinKbRatio, 45};
        EXPECT_EQ(Apply(host, records, StatsAt(1, c.withinKbRatio, c.withinFileRatio), warning), std::nullopt);
        EXPECT_EQ(records.LevelNow(), 10);
        // Ops without a filter, so a log entry or message sent without a match would show as well.
        EXPECT_EQ(host.Ops(), c.ops);
    }
}

TEST_F(LevelChangeTest, ARaiseNeedsTheFileRatioKept) {
    // One below tier 1 with the Kbyte ratio kept but the files exceeded: the
    // raising pass finds nothing, and the lowering pass finds no tier at 19.
    records.user[user_field::kSecurityLevel] = 19;
    Apply(host, records, StatsAt(1, true, false), {});
    EXPECT_EQ(records.LevelNow(), 19);
    EXPECT_EQ(host.Ops(), (std::vector<std::string>{"RefreshUser", "RefreshUser", "Print"}));
}

TEST_F(LevelChangeTest, LowerAdjustsTheMinutesFromTheRowAfterTheCallersOwn) {
    struct TimeCase {
        const char* label;
        std::vector<TestLimitRow> rows;
        std::size_t callerLimit;
        testing::TestCaller caller;
        WarningState warning;
        // What MinutesLeft answers. With the warning shown it is 99, above each limit, so using it
        // instead of the warning's 45 or 30 would lose the adjustment.
        std::int16_t hostMinutes;
        std::vector<std::string> ops;
        std::vector<Call> adjust;
    };
    const std::vector<std::string> rest = {"WriteLog", "PostMessage", "RunHostAction",
                                           "RefreshUser", "Print"};
    // Puts the calls expected before the log entry in front of the common rest: time is settled
    // first, the message and the refresh come later.
    auto with = [&](std::vector<std::string> first) {
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    };
    const testing::TestCaller caller{"JOHN DOE", 20, 0, 0, 0, 0};
    // The limit is the minutes of row callerLimit + 1: with 60 there and 45 at the warning the
    // host is told 60 - 45 + 2 = 17. In the fourth case the row of new level 19 allows 30, below
    // 45, and would give no adjustment. Without the warning MinutesLeft supplies the figure: 50
    // gives 12, and 70 is above 60 and gives none.
    const TimeCase cases[] = {
        {"limit above the minutes at the warning", {{20, 90, 0, 20}, {10, 60, 0, 20}}, 0, caller,
         {true, 45}, 99, with({"AdjustMinutes"}), {{"AdjustMinutes", {"17"}}}},
        {"limit equal to the minutes", {{20, 90, 0, 20}, {10, 30, 0, 20}}, 0, caller,
         {true, 30}, 99, with({"AdjustMinutes"}), {{"AdjustMinutes", {"2"}}}},
        {"limit below the minutes", {{20, 90, 0, 20}, {10, 20, 0, 20}}, 0, caller,
         {true, 45}, 99, with({}), {}},
        {"the row after the old level, not the new level's row",
         {{20, 90, 0, 20}, {10, 60, 0, 20}, {19, 30, 0, 20}}, 0, caller,
         {true, 45}, 99, with({"AdjustMinutes"}), {{"AdjustMinutes", {"17"}}}},
        {"caller's row is the last: no adjustment and no minutes asked",
         {{10, 60, 0, 20}, {20, 90, 0, 20}}, 1, caller, {true, 45}, 99, with({}), {}},
        {"caller's row is the last, warning not shown", {{10, 60, 0, 20}, {20, 90, 0, 20}}, 1,
         caller, {false, 0}, 5, with({"RefreshUser"}), {}},
        {"warning not shown: the minutes are asked once", {{20, 90, 0, 20}, {10, 60, 0, 20}}, 0,
         caller, {false, 0}, 50, with({"RefreshUser", "MinutesLeft", "AdjustMinutes"}),
         {{"AdjustMinutes", {"12"}}}},
        {"warning not shown, more minutes left than the limit",
         {{20, 90, 0, 20}, {10, 60, 0, 20}}, 0, caller, {false, 0}, 70,
         with({"RefreshUser", "MinutesLeft"}), {}},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.label);
        TestRecords lent(c.caller, c.rows);
        LevelWatchingHost fresh(lent);
        fresh.minutesLeft = c.hostMinutes;
        // The warning rows are shown exactly when the Kbyte ratio is exceeded;
        // without them it is the file ratio, and the raising pass comes first.
        const auto stats = StatsAt(c.callerLimit, !c.warning.WarningShown, c.warning.WarningShown);
        const std::optional<std::int16_t> added = Apply(fresh, lent, stats, c.warning);

        EXPECT_EQ(lent.LevelNow(), 19);
        EXPECT_EQ(added.has_value(), !c.adjust.empty());
        if (added && !c.adjust.empty()) {
            EXPECT_EQ(std::to_string(*added), c.adjust[0].args.at(0));
        }
        EXPECT_EQ(fresh.Ops(kChangeOps), c.ops);
        EXPECT_EQ(fresh.CallsTo("AdjustMinutes"), c.adjust);
        // Without a call levelAtAdjust is still 0, so it is compared only where one is expected.
        if (!c.adjust.empty()) {
            EXPECT_EQ(fresh.levelAtAdjust, 19);
        }
    }
}

TEST_F(LevelChangeTest, LowerLogsNotifiesRequestsTheActionAndClearsTheScreen) {
    Apply(host, records, StatsAt(1, false, false), WarningState{true, 45});

    EXPECT_EQ(records.LevelNow(), 19);
    EXPECT_EQ(host.levelAtLog, 19);
    EXPECT_EQ(host.CallsTo("WriteLog"),
              (std::vector<Call>{{"WriteLog",
                                  {"0", "TOLVANE: %s Degraded to sec.level %d",
                                   "TOLVANE: JOHN DOE Degraded to sec.level 19"}}}));
    EXPECT_EQ(host.CallsTo("RunHostAction"),
              (std::vector<Call>{{"RunHostAction", {"5", "RATIO_DW"}}}));
    ASSERT_EQ(host.Posted().size(), 1u);
    EXPECT_EQ(host.Posted()[0].subject, "You exceeded your Ratio");
    EXPECT_EQ(host.Posted()[0].body, "down" + settings.MessageTrailer);
    // Calls() is unfiltered, so the clearing form feed must come after everything else, the
    // refresh included.
    EXPECT_EQ(host.Calls().back(), (Call{"Print", {"\x0C"}}));
    EXPECT_EQ(host.Screen(), "\x0C");
}

TEST_F(LevelChangeTest, LowerWithoutAMatchStillRefreshesAndClears) {
    records.user[user_field::kSecurityLevel] = 19;
    Apply(host, records, StatsAt(1, false, true), WarningState{true, 45});
    EXPECT_EQ(records.LevelNow(), 19);
    EXPECT_EQ(host.Ops(), (std::vector<std::string>{"RefreshUser", "Print"}));
    EXPECT_EQ(host.Screen(), "\x0C");
}

TEST_F(LevelChangeTest, LogsTheNameAsAValueNeverAsThePattern) {
    // Eight short of the field, so that FULLNAME fills it to the last byte and SPILL lies beyond
    // it.
    const std::string fullName(user_field::kNameSize - 8, 'N');
    const struct {
        std::string name;
        std::string logged;
    } cases[] = {
        {"100% %s%n%x USER", "100% %s%n%x USER"},
        // A field without a NUL ends at the field's end, before the level.
        {fullName + "FULLNAMESPILL", fullName + "FULLNAME"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRecords lent({c.name, 20, 0, 0, 0, 0}, {{20, 60, 100, 20}});
        MemoryHost fresh;
        Apply(fresh, lent, StatsAt(0, false, false), WarningState{true, 45});
        ASSERT_EQ(fresh.CountOf("WriteLog"), 1u);
        // The pattern must arrive with its own %s and %d: a name worked into it would have its %
        // signs read as conversions.
        EXPECT_EQ(fresh.CallsTo("WriteLog")[0].args[1], "TOLVANE: %s Degraded to sec.level %d");
        EXPECT_EQ(fresh.CallsTo("WriteLog")[0].args[2],
                  "TOLVANE: " + c.logged + " Degraded to sec.level 19");
        // This host holds no templates; the message is posted all the same, and its recipient ends
        // where the field does.
        ASSERT_EQ(fresh.Posted().size(), 1u);
        EXPECT_EQ(fresh.Posted()[0].recipient, c.logged);
    }
}

}  // namespace
}  // namespace tolvane
