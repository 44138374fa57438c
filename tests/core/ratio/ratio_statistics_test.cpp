/*
 * Checks the figures that ComputeRatioStatistics derives from a caller's counters, limit row and
 * ratio settings. The table-driven test sends each set of inputs through StatisticsFor, copies the
 * result into a Figures record with FiguresOf and compares the whole record at once, so one
 * failure prints every figure. The other tests pin down which limit row and tier are chosen, and
 * when there is no result at all. Each case builds its own records and settings, so no case
 * depends on another.
 */
#include "core/ratio/ratio_statistics.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <ostream>
#include <vector>

#include "test_records.h"

namespace tolvane {
namespace {

using testing::TestCaller;
using testing::TestLimitRow;
using testing::TestRecords;

// The figure at which the upload credit, the allowance and the files allowed are expected to stop
// instead of wrapping round.
constexpr std::uint32_t kMost = std::numeric_limits<std::uint32_t>::max();

// Every figure the screens and the level changes read, in one comparable
// record.
struct Figures {
    // Set once uploads pass 1000 Kbytes: 1000 leaves it false, 1001 sets it. The other upload and
    // Kb figures then count tens of Kbytes, but RelativeDownload stays in single Kbytes.
    bool TensMode = false;
    // The uploaded Kbytes, or a tenth of them rounded down in tens mode: 1505 gives 150.
    std::uint32_t UploadUnits = 0;
    // 100 divided by the ratio percent, remainder dropped: 20 gives 5, 30 gives 3, and anything
    // above 100 gives 0.
    std::uint32_t RatioFactor = 0;
    // Kbytes downloaded beyond the free amount, 0 if there are none: 1500 with 100 free gives
    // 1400.
    std::uint32_t RelativeDownload = 0;
    // UploadUnits times RatioFactor, held at kMost when the product is too large, as with
    // 429496729 times 100.
    std::uint32_t RelativeUpload = 0;
    // RelativeDownload brought to the same unit as the upload, so that the two can be compared. In
    // tens mode 2900 becomes 290 and 5 becomes 0.
    std::uint32_t ChargedDownload = 0;
    // RelativeUpload plus whatever is left of the free amount. In tens mode that rest is divided
    // by ten too: 100 free less 40 downloaded leaves 60, which adds 6 to 200 and gives 206.
    std::uint32_t DownloadAllowance = 0;
    // True only while ChargedDownload is strictly below DownloadAllowance, so 0 against 0 counts
    // as exceeded.
    bool WithinKbRatio;  // no default: every case says which way each ratio goes
    // Allowance less charged download while the ratio is kept, as 1000 less 400 gives 600. KbLeft
    // and KbOver are never both above 0, and both are 0 when the two sides are equal.
    std::uint32_t KbLeft = 0;
    std::uint32_t KbOver = 0;
    // KbOver divided by RatioFactor, remainder dropped: 700 over at factor 3 gives 233. A factor
    // of 0 gives 0 here rather than a division by zero.
    std::uint32_t KbToUpload = 0;
    // Uploaded files times the file ratio, held at kMost on overflow: 4 uploads at ratio 5 allow
    // 20.
    std::uint32_t FilesAllowed = 0;
    // Unlike the Kb ratio, equality is kept here: 0 downloads against 0 allowed is within the
    // ratio.
    bool WithinFileRatio;
    std::uint32_t FilesLeft = 0;
    std::uint32_t FilesOver = 0;
    // FilesOver divided by the file ratio, remainder dropped: 10 over at ratio 5 gives 2, but 1
    // over gives 0.
    std::uint32_t FilesToUpload = 0;
    // 100 divided by the file ratio, so 5 gives 20. It is filled in only when the file ratio is
    // exceeded, and stays 0 when the ratio itself is 0.
    std::uint32_t FileRatioPercent = 0;

    // Compares every member, so a new figure joins the check by itself, but it must also be added
    // to FiguresOf and to the printing operator.
    bool operator==(const Figures&) const = default;
};

// GoogleTest finds this operator through the namespace of Figures and uses it when EXPECT_EQ
// fails; without it the record would print as raw bytes.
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
    // Designated initializers must follow the order in which Figures declares its members. A
    // figure left out here would silently compare as 0 or false.
    return {.TensMode = s.TensMode,
            .UploadUnits = s.UploadUnits,
            .RatioFactor = s.RatioFactor,
            .RelativeDownload = s.RelativeDownload,
            .RelativeUpload = s.RelativeUpload,
            .ChargedDownload = s.ChargedDownload,
            .DownloadAllowance = s.DownloadAllowance,
            .WithinKbRatio = s.WithinKbRatio,
            .KbLeft = s.KbLeft,
            .KbOver = s.KbOver,
            .KbToUpload = s.KbToUpload,
            .FilesAllowed = s.FilesAllowed,
            .WithinFileRatio = s.WithinFileRatio,
            .FilesLeft = s.FilesLeft,
            .FilesOver = s.FilesOver,
            .FilesToUpload = s.FilesToUpload,
            .FileRatioPercent = s.FileRatioPercent};
}

// A caller at level 20, whose tier 1 has the file ratio given.
std::optional<RatioStatistics> StatisticsFor(const TestCaller& caller, std::uint16_t freeKb,
                                             std::uint8_t ratioPercent, std::uint32_t fileRatio) {
    // The single row carries the caller's own level, so the row lookup finds it.
    TestRecords records(caller, {{caller.level, 60, freeKb, ratioPercent}});
    RatioSettings settings;
    // Only tier 1 matches the level. The tiers left at 0 would match too, and win, for level 0 or
    // 65535, so this setup suits ordinary levels such as 20.
    settings.SECURITY = {static_cast<std::int16_t>(caller.level), 0, 0, 0};
    settings.FILERATIO = {fileRatio, 0, 0, 0};
    // Empty when ratioPercent is 0, so callers check has_value() before reading the result.
    return ComputeRatioStatistics(records.Data(), settings);
}

// The caller's counters and the caller's limit row and file ratio; the
// counters not named are 0.
struct Given {
    std::uint32_t kbDownloaded = 0;
    std::uint32_t kbUploaded = 0;
    std::uint32_t numDownloads = 0;
    std::uint32_t numUploads = 0;
    // These three have no default, and each case names them. A ratioPercent left out would become
    // 0 and yield no statistics at all.
    std::uint16_t freeKb;
    std::uint8_t ratioPercent;
    std::uint32_t fileRatio;
};

// The figures not named in `expected` are 0 (TensMode false).
struct FigureCase {
    const char* label;
    Given given;
    Figures expected;
};

// Several cases sit on either side of a limit, such as 1000 and 1001 Kbytes uploaded. To trace one
// in tens: 3000 down, 1505 up, 100 free at 20 percent gives 150 units times 5, an allowance of
// 750; 2900 beyond the free amount is charged as 290, so 460 are left. In the case of 105 down
// with 100 free at 255 percent, factor 0 gives no credit and the overrun of 5 rounds to 0, so both
// sides are 0 and the ratio counts as exceeded.
const FigureCase kFigureCases[] = {
    {.label = "example caller, both ratios exceeded",
     .given = {.kbDownloaded = 1500, .kbUploaded = 200, .numDownloads = 30, .numUploads = 4,
               .freeKb = 100, .ratioPercent = 20, .fileRatio = 5},
     .expected = {.UploadUnits = 200, .RatioFactor = 5, .RelativeDownload = 1400,
                  .RelativeUpload = 1000, .ChargedDownload = 1400, .DownloadAllowance = 1000,
                  .WithinKbRatio = false, .KbOver = 400, .KbToUpload = 80, .FilesAllowed = 20,
                  .WithinFileRatio = false, .FilesOver = 10, .FilesToUpload = 2,
                  .FileRatioPercent = 20}},
    {.label = "example caller, both ratios kept",
     .given = {.kbDownloaded = 500, .kbUploaded = 200, .numDownloads = 18, .numUploads = 4,
               .freeKb = 100, .ratioPercent = 20, .fileRatio = 5},
     .expected = {.UploadUnits = 200, .RatioFactor = 5, .RelativeDownload = 400,
                  .RelativeUpload = 1000, .ChargedDownload = 400, .DownloadAllowance = 1000,
                  .WithinKbRatio = true, .KbLeft = 600, .FilesAllowed = 20, .WithinFileRatio = true,
                  .FilesLeft = 2}},
    {.label = "within the free amount",
     .given = {.kbDownloaded = 60, .freeKb = 100, .ratioPercent = 20, .fileRatio = 5},
     .expected = {.RatioFactor = 5, .DownloadAllowance = 40, .WithinKbRatio = true, .KbLeft = 40,
                  .WithinFileRatio = true}},
    {.label = "exactly the free amount, no uploads: equality is exceeded",
     .given = {.kbDownloaded = 100, .freeKb = 100, .ratioPercent = 20, .fileRatio = 5},
     .expected = {.RatioFactor = 5, .WithinKbRatio = false, .WithinFileRatio = true}},
    {.label = "all counters 0, no free amount",
     .given = {.freeKb = 0, .ratioPercent = 20, .fileRatio = 5},
     .expected = {.RatioFactor = 5, .WithinKbRatio = false, .WithinFileRatio = true}},
    {.label = "1000 Kbytes uploaded: not yet tens",
     .given = {.kbDownloaded = 5000, .kbUploaded = 1000, .freeKb = 100, .ratioPercent = 100,
               .fileRatio = 5},
     .expected = {.UploadUnits = 1000, .RatioFactor = 1, .RelativeDownload = 4900,
                  .RelativeUpload = 1000, .ChargedDownload = 4900, .DownloadAllowance = 1000,
                  .WithinKbRatio = false, .KbOver = 3900, .KbToUpload = 3900,
                  .WithinFileRatio = true}},
    {.label = "1001 Kbytes uploaded: tens",
     .given = {.kbDownloaded = 5000, .kbUploaded = 1001, .freeKb = 100, .ratioPercent = 100,
               .fileRatio = 5},
     .expected = {.TensMode = true, .UploadUnits = 100, .RatioFactor = 1, .RelativeDownload = 4900,
                  .RelativeUpload = 100, .ChargedDownload = 490, .DownloadAllowance = 100,
                  .WithinKbRatio = false, .KbOver = 390, .KbToUpload = 390,
                  .WithinFileRatio = true}},
    {.label = "tens of Kbytes",
     .given = {.kbDownloaded = 3000, .kbUploaded = 1505, .freeKb = 100, .ratioPercent = 20,
               .fileRatio = 5},
     .expected = {.TensMode = true, .UploadUnits = 150, .RatioFactor = 5, .RelativeDownload = 2900,
                  .RelativeUpload = 750, .ChargedDownload = 290, .DownloadAllowance = 750,
                  .WithinKbRatio = true, .KbLeft = 460, .WithinFileRatio = true}},
    {.label = "ratio 30 percent earns three times",
     .given = {.kbDownloaded = 1000, .kbUploaded = 100, .freeKb = 0, .ratioPercent = 30,
               .fileRatio = 5},
     .expected = {.UploadUnits = 100, .RatioFactor = 3, .RelativeDownload = 1000,
                  .RelativeUpload = 300, .ChargedDownload = 1000, .DownloadAllowance = 300,
                  .WithinKbRatio = false, .KbOver = 700, .KbToUpload = 233,
                  .WithinFileRatio = true}},
    {.label = "ratio above 100 percent earns nothing, asks no upload",
     .given = {.kbDownloaded = 1000, .kbUploaded = 100, .freeKb = 0, .ratioPercent = 101,
               .fileRatio = 5},
     .expected = {.UploadUnits = 100, .RelativeDownload = 1000, .ChargedDownload = 1000,
                  .WithinKbRatio = false, .KbOver = 1000, .WithinFileRatio = true}},
    {.label = "files to upload drop the remainder",
     .given = {.numDownloads = 21, .numUploads = 4, .freeKb = 100, .ratioPercent = 20,
               .fileRatio = 5},
     .expected = {.RatioFactor = 5, .DownloadAllowance = 100, .WithinKbRatio = true, .KbLeft = 100,
                  .FilesAllowed = 20, .WithinFileRatio = false, .FilesOver = 1,
                  .FileRatioPercent = 20}},
    {.label = "file ratio 0 with a download divides by nothing",
     .given = {.numDownloads = 1, .numUploads = 4, .freeKb = 100, .ratioPercent = 20,
               .fileRatio = 0},
     .expected = {.RatioFactor = 5, .DownloadAllowance = 100, .WithinKbRatio = true, .KbLeft = 100,
                  .WithinFileRatio = false, .FilesOver = 1}},
    {.label = "tens, unused free amount added in tens",
     .given = {.kbDownloaded = 40, .kbUploaded = 2000, .freeKb = 100, .ratioPercent = 100,
               .fileRatio = 5},
     .expected = {.TensMode = true, .UploadUnits = 200, .RatioFactor = 1, .RelativeUpload = 200,
                  .DownloadAllowance = 206, .WithinKbRatio = true, .KbLeft = 206,
                  .WithinFileRatio = true}},
    {.label = "tens, free amount overrun by less than ten adds nothing",
     .given = {.kbDownloaded = 105, .kbUploaded = 2000, .freeKb = 100, .ratioPercent = 100,
               .fileRatio = 5},
     .expected = {.TensMode = true, .UploadUnits = 200, .RatioFactor = 1, .RelativeDownload = 5,
                  .RelativeUpload = 200, .DownloadAllowance = 200, .WithinKbRatio = true,
                  .KbLeft = 200, .WithinFileRatio = true}},
    {.label = "tens, overrun by less than ten with no credit does not wrap",
     .given = {.kbDownloaded = 105, .kbUploaded = 1001, .freeKb = 100, .ratioPercent = 255,
               .fileRatio = 5},
     .expected = {.TensMode = true, .UploadUnits = 100, .RelativeDownload = 5,
                  .WithinKbRatio = false, .WithinFileRatio = true}},
    {.label = "upload credit stops at the largest figure",
     .given = {.kbUploaded = kMost, .freeKb = 100, .ratioPercent = 1, .fileRatio = 5},
     .expected = {.TensMode = true, .UploadUnits = 429496729, .RatioFactor = 100,
                  .RelativeUpload = kMost, .DownloadAllowance = kMost, .WithinKbRatio = true,
                  .KbLeft = kMost, .WithinFileRatio = true}},
    {.label = "files allowed stop at the largest figure",
     .given = {.numDownloads = 5, .numUploads = kMost, .freeKb = 0, .ratioPercent = 20,
               .fileRatio = 65535},
     .expected = {.RatioFactor = 5, .WithinKbRatio = false, .FilesAllowed = kMost,
                  .WithinFileRatio = true, .FilesLeft = kMost - 5}},
};

TEST(ComputeRatioStatistics, GivesEveryFigureOfTheWorkedCases) {
    for (const FigureCase& c : kFigureCases) {
        SCOPED_TRACE(c.label);
        const Given& g = c.given;
        // TestCaller takes the file count before the Kbytes for each direction, which is not the
        // order of the members in Given.
        const auto stats = StatisticsFor(
            {"CALLER", 20, g.numDownloads, g.kbDownloaded, g.numUploads, g.kbUploaded}, g.freeKb,
            g.ratioPercent, g.fileRatio);
        // A missing result ends the whole test here, before the optional is dereferenced; a wrong
        // figure below only fails its own case and the loop goes on.
        ASSERT_TRUE(stats.has_value());
        EXPECT_EQ(FiguresOf(*stats), c.expected);
    }
}

TEST(ComputeRatioStatistics, TakesTheCountersAndTheCallerRowAsTheyAre) {
    const auto stats = StatisticsFor({"CALLER", 20, 30, 1500, 4, 200}, 40000, 20, 5);
    ASSERT_TRUE(stats.has_value());
    // CallerLimit is a row index counted from 0.
    EXPECT_EQ(stats->CallerLimit, 0u);
    EXPECT_EQ(stats->FreeDownloadKb, 40000);  // above 32767: kept unsigned
    EXPECT_EQ(stats->RatioPercent, 20);
    EXPECT_EQ(stats->NumDownloads, 30u);
    EXPECT_EQ(stats->KbDownloaded, 1500u);
    EXPECT_EQ(stats->NumUploads, 4u);
    EXPECT_EQ(stats->KbUploaded, 200u);
}

// The counters are those of the first worked case, so the limit rows decide the outcome. Percent 0
// has no factor, since the factor is 100 divided by it.
TEST(ComputeRatioStatistics, GivesNoRatioWithoutARowOrWithRatioPercentZero) {
    const struct {
        const char* label;
        // The first case has rows on both sides of level 20, which shows that the nearest level is
        // not taken in place of an exact match.
        std::vector<TestLimitRow> rows;
    } cases[] = {
        {"rows for other levels only", {{10, 60, 100, 20}, {30, 60, 100, 20}}},
        {"no rows", {}},
        {"ratio percent 0", {{20, 60, 100, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestRecords records({"CALLER", 20, 30, 1500, 4, 200}, c.rows);
        EXPECT_FALSE(ComputeRatioStatistics(records.Data(), RatioSettings{}).has_value());
    }
}

TEST(ComputeRatioStatistics, ReadsNoRowAtOrPastLimitCount) {
    // The block holds a row for the caller, but the host may lend fewer rows.
    const struct {
        std::int16_t limitCount;
        // The caller's row has index 1, so only a count of 2 reaches it. The count is signed, and
        // -1 must lend no rows rather than turn into a huge unsigned number.
        bool callerRowLent;
    } cases[] = {{2, true}, {1, false}, {0, false}, {-1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limitCount);
        TestRecords records({"CALLER", 20, 0, 0, 0, 0}, {{10, 60, 100, 20}, {20, 60, 100, 20}});
        // Lowers only the count; both rows stay in the records, so a lookup that ignored the count
        // would still find level 20.
        records.limitCount = c.limitCount;
        EXPECT_EQ(ComputeRatioStatistics(records.Data(), RatioSettings{}).has_value(),
                  c.callerRowLent);
    }
}

TEST(ComputeRatioStatistics, TakesTheFirstRowOfTheCallersLevel) {
    // Rows 1 and 2 share the caller's level but differ in free amount and percent, so the checks
    // below show which one was used.
    TestRecords records({"CALLER", 20, 0, 0, 0, 0},
                        {{10, 60, 1, 20}, {20, 60, 222, 25}, {20, 60, 333, 50}});
    const auto stats = ComputeRatioStatistics(records.Data(), RatioSettings{});
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->CallerLimit, 1u);
    EXPECT_EQ(stats->FreeDownloadKb, 222);
    EXPECT_EQ(stats->RatioPercent, 25);
}

// A tier matches when its security equals the level or the level plus one, and the last match
// wins. With level 20 and securities 20 and 21, tiers 1 and 2 both match and the result is 2.
// Without a match the result is tier 1.
TEST(ComputeRatioStatistics, ChoosesTheHighestTierAtOrOneAboveTheLevel) {
    struct TierCase {
        const char* label;
        // Entry 0 belongs to tier 1, so tier numbers run one ahead of the index.
        std::array<std::int16_t, 4> security;
        std::uint16_t level;
        std::int16_t tier;
    };
    // In the last case, level 65535 plus one wraps to 0 in 16 bits and so meets the unset security
    // of tier 2. At level 0, tiers 2 and 3 are equal to the level and the higher one is taken.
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
        // Four different ratios, so that a ratio taken from the wrong tier cannot pass unnoticed.
        settings.FILERATIO = {11, 22, 33, 44};
        const auto stats = ComputeRatioStatistics(records.Data(), settings);
        ASSERT_TRUE(stats.has_value());
        EXPECT_EQ(stats->CallerTier, c.tier);
        EXPECT_EQ(stats->FileRatio, settings.FileRatio(c.tier));
    }
}

}  // namespace
}  // namespace tolvane
