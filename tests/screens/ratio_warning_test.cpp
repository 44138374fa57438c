/*
 * Checks the six closing rows that ShowRatioWarning prints for a caller over the Kbyte ratio, and
 * the state it returns. Hand-filled statistics go in, a MemoryHost records the calls, and the
 * recorded Print texts are compared with rows built from the screen_text helpers. No figure is
 * calculated from downloads or uploads, so the statistics and the expected rows have to be changed
 * together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "memory_host.h"
#include "screen_text.h"
#include "screens/statistics_screen.h"

namespace tolvane {
namespace {

using screen_text::Bars;
using screen_text::Blanks;
using screen_text::LeftEdge;
using testing::MemoryHost;

// The warning figures of a caller 400 Kbytes and 10 files over, at 20
// percent and a file ratio of 5.
RatioStatistics CallerOverTheRatio(bool withinFileRatio, bool tensMode) {
    RatioStatistics stats;
    stats.RatioPercent = 20;
    stats.FileRatio = 5;
    stats.TensMode = tensMode;
    stats.WithinKbRatio = false;
    // In tens mode these two figures count units of ten Kbytes, so 29 stands for 290 and 5 for 50.
    // Otherwise 400 Kbytes over at 20 percent ask for 400 * 20 / 100 = 80.
    stats.KbOver = tensMode ? 29 : 400;
    stats.KbToUpload = tensMode ? 5 : 80;
    stats.WithinFileRatio = withinFileRatio;
    if (!withinFileRatio) {
        stats.FilesOver = 10;
        stats.FilesToUpload = 2;
        stats.FileRatioPercent = 20;
    } else {
        // No expected row shows a figure 7, so the comparison fails if the warning prints the
        // files left.
        stats.FilesLeft = 7;
    }
    return stats;
}

// Edge, 77 blanks, edge and one blank make 80 columns, so the screen wraps by itself and the row
// carries no newline.
const std::string kBlankRow = LeftEdge(77) + "\xB3 ";
const std::string kBottomRow = "\xC0" + Bars(77) + "\xD9 \x09\x0C";

// The warning rows with a file column, their figures as they stand in their
// fields.
std::vector<std::string> RowsWithFiles(const std::string& kbOver, const std::string& kbToUpload) {
    return {
        LeftEdge(27) + "\x07" + kbOver + " \x02Kbyte" + Blanks(21) + "\x07     10 \x03" +
            "Files" + Blanks(4) + "\x04\xB3 ",
        LeftEdge(27) + "\x07    20 \x02%" + Blanks(28) + "\x07  20 \x03%" + Blanks(8) +
            "\x04\xB3 ",
        LeftEdge(26) + "\x07" + Bars(7) + " \x02\xF6" + Blanks(25) + "\x07" + Bars(7) +
            " \x03\xF6" + Blanks(8) + "\x04\xB3 ",
        LeftEdge(5) + "\x06You Have To Upload   \x07:" + kbToUpload + " \x02Kbyte" +
            Blanks(4) + "\x06" "And A Total Of   \x07:     2\x03 Files" + Blanks(4) + "\x04\xB3 ",
        kBlankRow,
        kBottomRow,
    };
}

// The warning rows with the Kbyte column only.
std::vector<std::string> RowsKbytesOnly(const std::string& kbOver, const std::string& kbToUpload) {
    return {
        LeftEdge(27) + "\x07" + kbOver + " \x02Kbyte" + Blanks(38) + "\x04\xB3 ",
        LeftEdge(27) + "\x07    20 \x02%" + Blanks(42) + "\x04\xB3 ",
        LeftEdge(26) + "\x07" + Bars(7) + " \x02\xF6" + Blanks(42) + "\x04\xB3 ",
        LeftEdge(5) + "\x06You Have To Upload   \x07:" + kbToUpload + " \x02Kbyte" +
            Blanks(28) + "\x07[\x13 <\xC4\xD9 \x07]\x04   \x04\xB3 ",
        kBlankRow,
        kBottomRow,
    };
}

struct WarningCase {
    const char* name;
    RatioStatistics stats;
    std::vector<std::string> rows;  // one Print call each
};

// WithinKbRatio stays false while both figures are 0, so the rows must appear with zeros in their
// fields instead of being left out.
RatioStatistics CallerJustAtTheRatio() {
    RatioStatistics stats = CallerOverTheRatio(true, false);
    stats.KbOver = 0;
    stats.KbToUpload = 0;
    return stats;
}

TEST(RatioWarning, PrintsSixRowsWithAFileColumnOnlyWhenTheFileRatioIsExceeded) {
    const WarningCase cases[] = {
        {"WithFiles", CallerOverTheRatio(false, false), RowsWithFiles("   400", "    80")},
        {"KbytesOnly", CallerOverTheRatio(true, false), RowsKbytesOnly("   400", "    80")},
        // Tens of Kbytes: 29 and 5 show as 290 and 50 in six columns.
        {"WithFilesTens", CallerOverTheRatio(false, true), RowsWithFiles("   290", "    50")},
        {"KbytesOnlyTens", CallerOverTheRatio(true, true), RowsKbytesOnly("   290", "    50")},
        // Charged download equal to the allowance counts as exceeded.
        {"KbytesOnlyAtTheRatio", CallerJustAtTheRatio(), RowsKbytesOnly("     0", "     0")},
    };
    for (const WarningCase& test : cases) {
        SCOPED_TRACE(test.name);
        MemoryHost host;
        ShowRatioWarning(host, test.stats);

        std::vector<std::string> printed;
        for (const testing::Call& call : host.CallsTo("Print")) printed.push_back(call.args.at(0));
        // Comparing the whole vectors fixes the order of the rows and the split into Print calls:
        // two rows joined in one Print fail here, although the screen would look the same.
        EXPECT_EQ(printed, test.rows);
        EXPECT_EQ(host.Ops({"PutChar", "SetColor", "PrepareScreen"}).size(), 0u);
    }
}

TEST(RatioWarning, ReadsTheMinutesLeftOnceAfterTheBottomRow) {
    // The negative values, down to the smallest 16-bit number, must come back unchanged and not be
    // raised to zero.
    for (const std::int16_t minutes : {std::int16_t{-7}, std::int16_t{-32768}, std::int16_t{45}}) {
        SCOPED_TRACE(minutes);
        MemoryHost host;
        host.minutesLeft = minutes;
        const WarningState state = ShowRatioWarning(host, CallerOverTheRatio(false, false));

        EXPECT_TRUE(state.WarningShown);
        EXPECT_EQ(state.MinutesLeftAtWarning, minutes);
        const std::vector<testing::Call>& calls = host.Calls();
        // Keeps calls.size() - 2 below from wrapping round when too few calls were recorded.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(host.CountOf("MinutesLeft"), 1u);
        EXPECT_EQ(calls.back().op, "MinutesLeft");
        // The bottom row ends with the wait for Enter and the clear screen, so this order means
        // the minutes are read after that row has gone out, not before the caller is asked to
        // press Enter.
        EXPECT_EQ(calls[calls.size() - 2], (testing::Call{"Print", {kBottomRow}}));
    }
}

}  // namespace
}  // namespace tolvane
