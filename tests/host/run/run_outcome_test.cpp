// What the run engine makes of the module's report of a run: the ratio a
// level change answered in its history row, why a run ended early, and the
// host's log lines of a run.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "host/bbsdir/bbs_dir.h"
#include "host/run/run_outcome.h"
#include "tolvane/tolvane.h"

namespace tolvane::testing {
namespace {

// Checks the host::run functions on callers and run reports made up by hand, with no module
// loaded. CallerAtLevel and Report supply the inputs, two tests walk tables of cases through them,
// and the last compares whole log lines. The figures the tests expect, such as 45 minutes left and
// 1500 KB in 30 files downloaded, are the ones set here, so a change to them must be made in both
// places.
host::userbase::CallerRow CallerAtLevel(std::uint16_t level) {
    host::userbase::CallerRow caller;
    caller.name = "Sam Sample";
    caller.values = {"Sam Sample", level, 30, 1500, 4, 200};
    caller.minutesLeft = 45;
    return caller;
}

// The defaults describe a caller within both ratios, so a case names only what departs from that.
// Version 0 stands for a module that gives no report.
TolvaneRunReport Report(std::uint32_t version, std::int32_t outcome, std::uint8_t withinKb = 1,
                        std::uint8_t withinFiles = 1, std::int32_t noRatio = TOLVANE_NO_RATIO_NONE) {
    TolvaneRunReport report{};
    report.size = sizeof report;
    report.version = version;
    report.outcome = outcome;
    report.no_ratio = noRatio;
    report.within_kb_ratio = withinKb;
    report.within_file_ratio = withinFiles;
    return report;
}

struct LevelChangeCase {
    const char* what;
    std::uint16_t newLevel;
    TolvaneRunReport report;
    // Also holds the ratio text expected in the row when there is one.
    std::optional<std::string> ratio;  // nullopt: no history row
};

TEST(RunOutcomeTest, ALevelChangeNamesTheRatioItAnswered) {
    // The old level is 20 throughout, so a new level of 20 yields no row. A within flag of 0 marks
    // an exceeded ratio: flags 0 and 1 on a lowering give "kbytes". In the last case the level did
    // change, but version 0 leaves the ratio "unknown" although both flags are 1.
    const LevelChangeCase cases[] = {
        {"no change", 20, Report(TOLVANE_RUN_REPORT_V1, TOLVANE_OUTCOME_KEEP), std::nullopt},
        {"raised", 21, Report(TOLVANE_RUN_REPORT_V1, TOLVANE_OUTCOME_RAISE), "kept"},
        {"lowered for both", 19, Report(TOLVANE_RUN_REPORT_V1, TOLVANE_OUTCOME_LOWER, 0, 0), "both"},
        {"lowered for Kbytes", 19, Report(TOLVANE_RUN_REPORT_V1, TOLVANE_OUTCOME_LOWER, 0, 1), "kbytes"},
        {"lowered for files", 19, Report(TOLVANE_RUN_REPORT_V1, TOLVANE_OUTCOME_LOWER, 1, 0), "files"},
        {"lowered by a module without reports", 19, Report(0, 0), "unknown"},
    };
    for (const LevelChangeCase& tried : cases) {
        SCOPED_TRACE(tried.what);
        const std::optional<host::userbase::LevelChangeRow> row =
            host::run::LevelChangeOf(CallerAtLevel(20), tried.report, 7, tried.newLevel, 62);
        // Ends the test on a mismatch, so that below this line a row implies an expected ratio and
        // *tried.ratio can be read.
        ASSERT_EQ(row.has_value(), tried.ratio.has_value());
        if (!row) continue;
        EXPECT_EQ(row->ratio, *tried.ratio);
        EXPECT_EQ(row->userName, "Sam Sample");
        EXPECT_EQ(row->node, 7);
        EXPECT_EQ(row->oldLevel, 20);
        EXPECT_EQ(row->newLevel, tried.newLevel);
        EXPECT_EQ(row->minutesBefore, 45);
        EXPECT_EQ(row->minutesAfter, 62);
        EXPECT_EQ(row->kbDownloaded, 1500u);
    }
}

struct EarlyEndCase {
    const char* what;
    TolvaneRunReport report;
    std::optional<std::string> reason;
    bool withoutSettings = false;
};

TEST(RunOutcomeTest, AnEarlyEndSaysWhyWhenTheReportTellsIt) {
    const host::bbsdir::BbsLayout layout = host::bbsdir::LayoutOf("/srv/bbs");
    // The caller is at level 100, which the expected texts name. The last case carries the
    // no-settings outcome under version 0: its outcome must not be believed, so there is neither a
    // reason nor a true EndedWithoutSettings.
    const EarlyEndCase cases[] = {
        {"no TOLVANE.INI", Report(TOLVANE_RUN_REPORT_V1, TOLVANE_OUTCOME_NO_SETTINGS),
         "no TOLVANE.INI at " + layout.IniFile().string(), true},
        {"a ratio of 0", Report(TOLVANE_RUN_REPORT_V1, TOLVANE_OUTCOME_NO_RATIO, 1, 1, TOLVANE_NO_RATIO_ZERO_PERCENT),
         "the ratio of level 100 is 0"},
        {"no limits row", Report(TOLVANE_RUN_REPORT_V1, TOLVANE_OUTCOME_NO_RATIO, 1, 1, TOLVANE_NO_RATIO_NO_LIMIT_ROW),
         "level 100 has no limits row"},
        {"a run that went its way", Report(TOLVANE_RUN_REPORT_V1, TOLVANE_OUTCOME_KEEP), std::nullopt},
        {"a module without reports", Report(0, TOLVANE_OUTCOME_NO_SETTINGS), std::nullopt},
    };
    for (const EarlyEndCase& tried : cases) {
        SCOPED_TRACE(tried.what);
        EXPECT_EQ(host::run::EarlyEndReason(layout, CallerAtLevel(100), tried.report), tried.reason);
        EXPECT_EQ(host::run::EndedWithoutSettings(tried.report), tried.withoutSettings);
    }
}

TEST(RunOutcomeTest, TheLogLinesNameTheCallerAndKeepToOneLine) {
    const host::userbase::CallerRow caller = CallerAtLevel(20);
    EXPECT_EQ(host::run::NoChangeLine(caller),
              "tolvane: no change for Sam Sample at level 20, 45 minutes left; downloaded 1500 KB in 30 files, "
              "uploaded 200 KB in 4 files");
    // With no reason to give, the line says that the module ended the run.
    EXPECT_EQ(host::run::EarlyEndLine(caller, std::nullopt),
              "tolvane: the run for Sam Sample ended early: the module ended it; nothing changed");
    EXPECT_EQ(host::run::EarlyEndLine(caller, "level 20 has no limits row"),
              "tolvane: the run for Sam Sample ended early: level 20 has no limits row; nothing changed");
    // A reason of several lines, as a report of findings gives it, is one log line.
    EXPECT_EQ(host::run::NothingSavedLine(caller, "the file is faulty\n\tline 3: no value"),
              "tolvane: nothing of the run for Sam Sample was saved: the file is faulty; line 3: no value");
}

}  // namespace
}  // namespace tolvane::testing
