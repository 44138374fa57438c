/*
 * Checks the figures that ComputeRatioStatistics derives from a caller's counters, the limit table
 * and the ratio settings. A table of worked cases goes through StatisticsFor, which builds a
 * one-row limit table, and FiguresOf, which gathers the result into one comparable value. The
 * remaining tests build their own records to check which limit row and which tier are chosen, and
 * when there is no result at all. Expected numbers are written out by hand, so a change to the
 * arithmetic has to be matched in the table.
 */
#include "ratio/ratio_statistics.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <ostream>

#include "test_records.h"

namespace tolvane {
namespace {

using testing::TestCaller;
using testing::TestLimitRow;
using testing::TestRecords;

// The largest 32-bit figure, 4294967295, at which products must stop instead of wrapping round to
// a small number.
constexpr std::uint32_t kMost = std::numeric_limits<std::uint32_t>::max();

// Every figure the screens and the level changes read, in one comparable
// record.
struct Figures {
    // The order of these members is shared with FiguresOf and with every row of kFigureCases. Most
    // neighbours have the same type, so swapping two of them compiles and merely compares the
    // wrong figures.
    bool TensMode;
    // Above 1000 Kbytes uploaded, charge and allowance count tens of Kbytes with remainders
    // dropped. For 3000 down, 1505 up, 100 free and 20 percent: 150 units times factor 100 / 20 =
    // 5 give 750, the charge is 2900 / 10 = 290, and 460 are left.
    std::uint32_t UploadUnits, RatioFactor, RelativeDownload, RelativeUpload, ChargedDownload,
        DownloadAllowance;
    bool WithinKbRatio;
    std::uint32_t KbLeft, KbOver, KbToUpload, FilesAllowed;
    // Equality counts differently in the two ratios: 0 files against 0 allowed is within, while a
    // Kbyte charge of 0 against an allowance of 0 is already exceeded.
    bool WithinFileRatio;
    std::uint32_t FilesLeft, FilesOver, FilesToUpload, FileRatioPercent;

    bool operator==(const Figures&) const = default;
};

// GoogleTest finds this operator through the type's namespace and prints named figures on a
// mismatch; without it a failure would show only raw bytes.
std::ostream& operator<<(std::ostream& out, const Figures& f) {
    return out << "{tens " << f.TensMode << ", units " << f.UploadUnits << ", factor "
               << f.RatioFactor << ", relDown " << f.RelativeDownload << ", relUp "
               << f.RelativeUpload << ", charged " << f.ChargedDownload << ", allowance "
               << f.DownloadAllowance << ", withinKb " << f.WithinKbRatio << ", kbLeft "
               << f.KbLeft << ", kbOver " << f.KbOver << ", kbToUpload " << f.KbToUpload
               << ", filesAllowed " << f.FilesAllowed << ", withinFile " << f.WithinFileRatio
               << ", filesLeft " << f.FilesLeft << ", filesOver " << f.FilesOver
               << ", filesToUpload " << f.FilesToUpload << ", fileRatioPercent "
               << f.FileRatioPercent << "}";
}

Figures FiguresOf(const RatioStatistics& s) {
    // The values fill Figures by position, so this list must follow its member order exactly.
    return {s.TensMode,         s.UploadUnits,  s.RatioFactor,      s.RelativeDownload,
            s.RelativeUpload,   s.ChargedDownload, s.DownloadAllowance, s.WithinKbRatio,
            s.KbLeft,           s.KbOver,       s.KbToUpload,       s.FilesAllowed,
            s.WithinFileRatio,  s.FilesLeft,    s.FilesOver,        s.FilesToUpload,
            s.FileRatioPercent};
}

// A caller at level 20, whose tier 1 has the file ratio given.
std::optional<RatioStatistics> StatisticsFor(const TestCaller& caller, std::uint16_t freeKb,
                                             std::uint8_t ratioPercent, std::uint32_t fileRatio) {
    TestRecords records(caller, {{caller.level, 60, freeKb, ratioPercent}});
    RatioSettings settings;
    // Level 20 is neither equal to nor one below an unset tier of 0, so tier 1 is chosen. Levels 0
    // and 65535 would match the unset tiers and must not be used with this helper.
    settings.SECURITY = {static_cast<std::int16_t>(caller.level), 0, 0, 0};
    settings.FILERATIO = {fileRatio, 0, 0, 0};
    return ComputeRatioStatistics(records.Data(), settings);
}

struct FigureCase {
    const char* label;
    std::uint32_t kbDownloaded, kbUploaded, numDownloads, numUploads;
    std::uint16_t freeKb;
    std::uint8_t ratioPercent;
    std::uint32_t fileRatio;
    // Unused free Kbytes join the allowance: 60 of 100 used leaves 40. In tens, 40 of 100 used
    // adds 60 / 10 = 6 to a credit of 200, making 206. An overrun of 5 Kbytes adds nothing and
    // charges 5 / 10 = 0.
    Figures expected;
};

// tens units factor relDown relUp charged allowance withinKb kbLeft kbOver kbToUpload
// filesAllowed withinFile filesLeft filesOver filesToUpload fileRatioPercent
const FigureCase kFigureCases[] = {
    {"example caller, both ratios exceeded", 1500, 200, 30, 4, 100, 20, 5,
     {false, 200, 5, 1400, 1000, 1400, 1000, false, 0, 400, 80, 20, false, 0, 10, 2, 20}},
    {"example caller, both ratios kept", 500, 200, 18, 4, 100, 20, 5,
     {false, 200, 5, 400, 1000, 400, 1000, true, 600, 0, 0, 20, true, 2, 0, 0, 0}},
    {"within the free amount", 60, 0, 0, 0, 100, 20, 5,
     {false, 0, 5, 0, 0, 0, 40, true, 40, 0, 0, 0, true, 0, 0, 0, 0}},
    {"exactly the free amount, no uploads: equality is exceeded", 100, 0, 0, 0, 100, 20, 5,
     {false, 0, 5, 0, 0, 0, 0, false, 0, 0, 0, 0, true, 0, 0, 0, 0}},
    {"all counters 0, no free amount", 0, 0, 0, 0, 0, 20, 5,
     {false, 0, 5, 0, 0, 0, 0, false, 0, 0, 0, 0, true, 0, 0, 0, 0}},
    {"1000 Kbytes uploaded: not yet tens", 5000, 1000, 0, 0, 100, 100, 5,
     {false, 1000, 1, 4900, 1000, 4900, 1000, false, 0, 3900, 3900, 0, true, 0, 0, 0, 0}},
    {"1001 Kbytes uploaded: tens", 5000, 1001, 0, 0, 100, 100, 5,
     {true, 100, 1, 4900, 100, 490, 100, false, 0, 390, 390, 0, true, 0, 0, 0, 0}},
    {"tens of Kbytes", 3000, 1505, 0, 0, 100, 20, 5,
     {true, 150, 5, 2900, 750, 290, 750, true, 460, 0, 0, 0, true, 0, 0, 0, 0}},
    {"ratio 30 percent earns three times", 1000, 100, 0, 0, 0, 30, 5,
     {false, 100, 3, 1000, 300, 1000, 300, false, 0, 700, 233, 0, true, 0, 0, 0, 0}},
    {"ratio above 100 percent earns nothing, asks no upload", 1000, 100, 0, 0, 0, 101, 5,
     {false, 100, 0, 1000, 0, 1000, 0, false, 0, 1000, 0, 0, true, 0, 0, 0, 0}},
    {"files to upload drop the remainder", 0, 0, 21, 4, 100, 20, 5,
     {false, 0, 5, 0, 0, 0, 100, true, 100, 0, 0, 20, false, 0, 1, 0, 20}},
    {"file ratio 0 with a download divides by nothing", 0, 0, 1, 4, 100, 20, 0,
     {false, 0, 5, 0, 0, 0, 100, true, 100, 0, 0, 0, false, 0, 1, 0, 0}},
    {"tens, unused free amount added in tens", 40, 2000, 0, 0, 100, 100, 5,
     {true, 200, 1, 0, 200, 0, 206, true, 206, 0, 0, 0, true, 0, 0, 0, 0}},
    {"tens, free amount overrun by less than ten adds nothing", 105, 2000, 0, 0, 100, 100, 5,
     {true, 200, 1, 5, 200, 0, 200, true, 200, 0, 0, 0, true, 0, 0, 0, 0}},
    {"tens, overrun by less than ten with no credit does not wrap", 105, 1001, 0, 0, 100, 255, 5,
     {true, 100, 0, 5, 0, 0, 0, false, 0, 0, 0, 0, true, 0, 0, 0, 0}},
    {"upload credit stops at the largest figure", 0, kMost, 0, 0, 100, 1, 5,
     {true, 429496729, 100, 0, kMost, 0, kMost, true, kMost, 0, 0, 0, true, 0, 0, 0, 0}},
    {"files allowed stop at the largest figure", 0, 0, 5, kMost, 0, 20, 65535,
     {false, 0, 5, 0, 0, 0, 0, false, 0, 0, 0, kMost, true, kMost - 5, 0, 0, 0}},
};

TEST(ComputeRatioStatistics, GivesEveryFigureOfTheWorkedCases) {
    for (const FigureCase& c : kFigureCases) {
        SCOPED_TRACE(c.label);
        // The case lists Kbytes before files, while TestCaller takes files before Kbytes for each
        // direction, so the arguments are reordered here.
        const auto stats = StatisticsFor({"CALLER", 20, c.numDownloads, c.kbDownloaded,
                                          c.numUploads, c.kbUploaded},
                                         c.freeKb, c.ratioPercent, c.fileRatio);
        ASSERT_TRUE(stats.has_value());
        EXPECT_EQ(FiguresOf(*stats), c.expected);
    }
}

TEST(ComputeRatioStatistics, TakesTheCountersAndTheCallerRowAsTheyAre) {
    const auto stats = StatisticsFor({"CALLER", 20, 30, 1500, 4, 200}, 40000, 20, 5);
    ASSERT_TRUE(stats.has_value());
    // CallerLimit is an index counted from 0, and the helper's table has a single row.
    EXPECT_EQ(stats->CallerLimit, 0u);
    EXPECT_EQ(stats->FreeDownloadKb, 40000);  // above 32767: kept unsigned
    EXPECT_EQ(stats->RatioPercent, 20);
    EXPECT_EQ(stats->NumDownloads, 30u);
    EXPECT_EQ(stats->KbDownloaded, 1500u);
    EXPECT_EQ(stats->NumUploads, 4u);
    EXPECT_EQ(stats->KbUploaded, 200u);
}

TEST(ComputeRatioStatistics, GivesNoRatioWithoutARowOrWithRatioPercentZero) {
    const TestCaller caller{"CALLER", 20, 30, 1500, 4, 200};
    RatioSettings settings;

    // The rows lie on both sides of level 20, so taking the nearest row in place of an exact match
    // would fail here.
    TestRecords otherLevels(caller, {{10, 60, 100, 20}, {30, 60, 100, 20}});
    EXPECT_FALSE(ComputeRatioStatistics(otherLevels.Data(), settings).has_value());

    TestRecords emptyTable(caller, {});
    EXPECT_FALSE(ComputeRatioStatistics(emptyTable.Data(), settings).has_value());

    // The row exists but its percentage is 0, which cannot serve as the divisor of 100, so there
    // is no result rather than a figure.
    TestRecords noRatio(caller, {{20, 60, 100, 0}});
    EXPECT_FALSE(ComputeRatioStatistics(noRatio.Data(), settings).has_value());
}

TEST(ComputeRatioStatistics, ReadsNoRowAtOrPastLimitCount) {
    // The block holds a row for the caller, but the host lends one row fewer.
    TestRecords records({"CALLER", 20, 0, 0, 0, 0}, {{10, 60, 100, 20}, {20, 60, 100, 20}});
    // The caller's row has index 1, so a count of 1 must hide it although its bytes are present.
    records.limitCount = 1;
    EXPECT_FALSE(ComputeRatioStatistics(records.Data(), RatioSettings{}).has_value());
    records.limitCount = 0;
    EXPECT_FALSE(ComputeRatioStatistics(records.Data(), RatioSettings{}).has_value());
    // The count is signed; read as unsigned, -1 would become a huge number of rows and send the
    // search past the table.
    records.limitCount = -1;
    EXPECT_FALSE(ComputeRatioStatistics(records.Data(), RatioSettings{}).has_value());
    // With the full count the row is found, which shows that the count alone caused the refusals
    // above.
    records.limitCount = 2;
    EXPECT_TRUE(ComputeRatioStatistics(records.Data(), RatioSettings{}).has_value());
}

TEST(ComputeRatioStatistics, TakesTheFirstRowOfTheCallersLevel) {
    TestRecords records({"CALLER", 20, 0, 0, 0, 0},
                        {{10, 60, 1, 20}, {20, 60, 222, 25}, {20, 60, 333, 50}});
    const auto stats = ComputeRatioStatistics(records.Data(), RatioSettings{});
    ASSERT_TRUE(stats.has_value());
    // Rows 1 and 2 both carry level 20 but differ in free Kbytes and percentage, so the checks
    // tell which one was used.
    EXPECT_EQ(stats->CallerLimit, 1u);
    EXPECT_EQ(stats->FreeDownloadKb, 222);
    EXPECT_EQ(stats->RatioPercent, 25);
}

// A tier matches when its SECURITY value equals the level or is one above it; the highest matching
// tier wins, and tier 1 is the fallback. Level 20 equals tier 1's 20 and is one below tier 2's 21,
// so tier 2 is chosen. For level 65535, one above wraps to 0 in 16 bits and so meets an unset
// tier.
TEST(ComputeRatioStatistics, ChoosesTheHighestTierAtOrOneAboveTheLevel) {
    struct TierCase {
        const char* label;
        std::array<std::int16_t, 4> security;
        std::uint16_t level;
        std::int16_t tier;
    };
    const TierCase cases[] = {
        {"equal to tier 1, one below tier 2", {20, 21, 50, 60}, 20, 2},
        {"one below tier 3 only", {20, 30, 41, 60}, 40, 3},
        {"no tier matches", {20, 30, 40, 50}, 5, 1},
        {"level 0 matches every unset tier", {5, 0, 0, 9}, 0, 3},
        {"an unset tier is one above level 65535", {5, 0, 7, 9}, 65535, 2},
    };
    for (const TierCase& c : cases) {
        SCOPED_TRACE(c.label);
        TestRecords records({"CALLER", c.level, 0, 0, 0, 0}, {{c.level, 60, 100, 20}});
        RatioSettings settings;
        settings.SECURITY = c.security;
        // Four different ratios make a wrongly chosen tier visible in FileRatio as well as in the
        // tier number.
        settings.FILERATIO = {11, 22, 33, 44};
        const auto stats = ComputeRatioStatistics(records.Data(), settings);
        ASSERT_TRUE(stats.has_value());
        EXPECT_EQ(stats->CallerTier, c.tier);
        EXPECT_EQ(stats->FileRatio, settings.FileRatio(c.tier));
    }
}

}  // namespace
}  // namespace tolvane
