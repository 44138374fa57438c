/*
 * Checks the bytes and host calls that ShowStatistics, FinishStatistics and ShowRatioWarning
 * produce for callers who keep or exceed the Kbyte and file ratios. The statistics are filled in
 * by hand, mostly as variations of two example callers, and a MemoryHost records the output.
 * ShowStatistics has to run first, because it draws the title and the upper part of the box; one
 * of the other two then closes the box, depending on WithinKbRatio. Some tests compare exact bytes
 * or single Print calls, others split the output into screen rows and measure their columns.
 */
#include "screens/statistics_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "memory_host.h"
#include "screen_text.h"

namespace tolvane {
namespace {

using screen_text::Bars;
using screen_text::Blanks;
using screen_text::LeftEdge;
using screen_text::Columns;
using screen_text::DoubleBars;
using screen_text::SplitIntoScreenRows;
using testing::MemoryHost;

// A caller who downloaded 500 Kbytes in 18 files and uploaded 200 Kbytes in
// 4 files, at a level with 100 free Kbytes and a ratio of 20 percent, with a
// file ratio of 5: both ratios kept.
RatioStatistics CallerKeepingBothRatios() {
    // The derived figures follow from the plain ones: 500 - 100 free gives 400 relative download,
    // 200 * 5 gives 1000 relative upload, and 1000 - 400 leaves 600 Kbytes. For the files, 4 * 5
    // allows 20, and 20 - 18 leaves 2. Nothing recalculates them, so a changed input needs its
    // dependent fields changed too.
    RatioStatistics stats;
    stats.FreeDownloadKb = 100;
    stats.RatioPercent = 20;
    stats.FileRatio = 5;
    stats.NumDownloads = 18;
    stats.KbDownloaded = 500;
    stats.NumUploads = 4;
    stats.KbUploaded = 200;
    stats.UploadUnits = 200;
    stats.RatioFactor = 5;
    stats.RelativeDownload = 400;
    stats.RelativeUpload = 1000;
    stats.ChargedDownload = 400;
    stats.DownloadAllowance = 1000;
    stats.WithinKbRatio = true;
    stats.KbLeft = 600;
    stats.FilesAllowed = 20;
    stats.WithinFileRatio = true;
    stats.FilesLeft = 2;
    return stats;
}

// The same caller with 1500 Kbytes in 30 files: both ratios exceeded.
RatioStatistics CallerExceedingBothRatios() {
    // Starts from the caller above, so the upload side and both allowances stay as they were. 1500
    // - 100 gives 1400, which is 400 over the 1000 allowed and asks for 400 / 5 = 80 Kbytes; 30
    // files are 10 over the 20 allowed and ask for 10 / 5 = 2.
    RatioStatistics stats = CallerKeepingBothRatios();
    stats.NumDownloads = 30;
    stats.KbDownloaded = 1500;
    stats.RelativeDownload = 1400;
    stats.ChargedDownload = 1400;
    stats.WithinKbRatio = false;
    stats.KbLeft = 0;
    stats.KbOver = 400;
    stats.KbToUpload = 80;
    stats.WithinFileRatio = false;
    stats.FilesLeft = 0;
    stats.FilesOver = 10;
    stats.FilesToUpload = 2;
    stats.FileRatioPercent = 20;
    return stats;
}

// The whole screen of a run: the box closes with the allowance rows when the
// Kbyte ratio is kept and with the warning rows when it is not.
void DrawScreen(MemoryHost& host, const RatioStatistics& stats) {
    ShowStatistics(host, stats);
    if (stats.WithinKbRatio) {
        FinishStatistics(host, stats);
    } else {
        ShowRatioWarning(host, stats);
    }
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Consecutive Print and PutChar output merged into one "text" step, so that
// the colour changes stand between the texts they colour.
std::vector<std::string> ScreenSteps(const MemoryHost& host) {
    // A call other than Print or PutChar ends the running text and becomes its own step, its
    // arguments joined by blanks, as in "SetColor 113". How a text was divided among Print and
    // PutChar calls is lost, so tests that care about that read the calls themselves.
    std::vector<std::string> steps;
    bool inText = false;
    for (const testing::Call& call : host.Calls()) {
        if (call.op == "Print" || call.op == "PutChar") {
            // The first piece of a text opens a new step, which also makes sure that steps.back()
            // on the next line exists.
            if (!inText) steps.push_back("text ");
            steps.back() += call.args.at(0);
            inText = true;
            continue;
        }
        std::string step = call.op;
        for (const std::string& arg : call.args) step += " " + arg;
        steps.push_back(step);
        inText = false;
    }
    return steps;
}

// The title rows are 1 + 77 + 1 = 79 columns wide and end with a newline. At 80 columns the screen
// would wrap first and the newline would then add an empty row.
const std::string kTitleTop = "\xC9" + DoubleBars(77) + "\xBB\n";
const std::string kTitleBottom = "\xC8" + DoubleBars(77) + "\xBC\n";

TEST(TitleBox, ColoursItsPiecesAndLeavesTheBoxToItsOwnColourBytes) {
    MemoryHost host;
    ShowStatistics(host, CallerKeepingBothRatios());

    const std::vector<std::string> steps = ScreenSteps(host);
    const std::vector<std::string> expected = {
        "PrepareScreen 1 1",
        "text \x0C",
        "PrepareScreen 1 1",
        "SetColor 113",
        "text " + kTitleTop + "\xBA  ",
        "SetColor 116",
        "text J",
        "SetColor 127",
        "text x",
        "SetColor 113",
        "text V  " + Blanks(34),
        "SetColor 116",
        "text TOLVANE ",
        "SetColor 113",
    };
    // One step more than the list means that everything after the last SetColor, the statistics
    // box included, merged into a single text. A later colour change through the host would add
    // steps and fail here, since the box colours itself with bytes inside its texts.
    ASSERT_EQ(steps.size(), expected.size() + 1) << "no colour change after the title";
    EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.end() - 1), expected);
    const std::string rest = "text V3.00" + Blanks(7) + "Download Ratio  \xBA\n" + kTitleBottom +
                             "\x04\xDA";
    // Only the start of the last step is compared, up to the first corner of the statistics box.
    // If the step is shorter, substr returns what there is and the comparison fails without
    // throwing.
    EXPECT_EQ(steps.back().substr(0, rest.size()), rest);
}

TEST(TitleBox, PrintsTheNoticeOneCharacterAtATime) {
    MemoryHost host;
    ShowStatistics(host, CallerKeepingBothRatios());

    const std::vector<testing::Call>& calls = host.Calls();
    std::size_t first = 0;
    while (first < calls.size() && calls[first].op != "PutChar") ++first;
    // These two checks keep the indexes below in range: first - 1 needs a call before the notice,
    // and first + 14 needs the Print after its 14 characters. Without any PutChar, first equals
    // calls.size() and the second check stops the test.
    ASSERT_GT(first, 0u);
    ASSERT_LE(first + 15, calls.size());
    EXPECT_EQ(calls[first - 1], (testing::Call{"Print", {"V3.00" + Blanks(7)}}));
    std::string notice;
    for (std::size_t i = first; i < first + 14; ++i) {
        ASSERT_EQ(calls[i].op, "PutChar");
        notice += calls[i].args.at(0);
    }
    EXPECT_EQ(notice, "Download Ratio");
    EXPECT_EQ(calls[first + 14], (testing::Call{"Print", {"  \xBA\n"}}));
    // With the 14 calls read above, this total shows that nothing else on the screen goes out
    // through PutChar.
    EXPECT_EQ(host.CountOf("PutChar"), 14u);
}

// The 20 rows below the title as Render gives them: colour bytes gone and the blank in column 80
// dropped, so each line ends at the right edge of the box. It must stay in step with the byte
// string in the test below, since both describe the same output.
const char* const kPictureOfBothRatiosKept = R"(┌─────────────────────────────────────────────────────────────────────────────┐
│                                                                             │
│     Your Downloads Are   :   500 Kbyte    Your Uploads Are :   200 Kbyte    │
│     Free Amount Of Kbs.  :   100 Kbyte    With A Ratio Of  :    20 %        │
│                          ─────── -                         ─────── ÷        │
│     Relative Download    :   400 Kbyte    Relative Upload  :  1000 Kbyte    │
├─────────────────────────────────────────────────────────────────────────────┤
│     Your Downloads Are   :    18 Files    Your Uploads Are :     4 Files    │
│     Your Uploads         :     4 X 5      Which Sets It To :    20 Files    │
│     You Can Still Dload  :     2 Files    Before You Reach Your Ratio !!    │
├─────────────────────────────────────────────────────────────────────────────┤
│     Relative download    :   400 Kbyte                                      │
│     Relative upload      :  1000 Kbyte                                      │
│                          ─────── -                                          │
│     So You Can Download  :   600 Kbyte  Before You Reach Your Ratio         │
│                                                                             │
│                                                                             │
│                                                                  [ <─┘ ]    │
│                                                                             │
└─────────────────────────────────────────────────────────────────────────────┘
)";

TEST(StatisticsBox, BothRatiosKeptGivesThePictureByteForByte) {
    MemoryHost host;
    const RatioStatistics stats = CallerKeepingBothRatios();
    ShowStatistics(host, stats);
    FinishStatistics(host, stats);

    // The title's colours are set by SetColor calls and so do not appear among these bytes, while
    // the box below carries its colour bytes in the text. Where a letter or digit that is also a
    // hex digit follows an escape, the literal is split, because "\x02F" would be read as one
    // longer escape.
    const std::string title = "\x0C" + kTitleTop + "\xBA  JxV  " + Blanks(34) + "TOLVANE V3.00" +
                              Blanks(7) + "Download Ratio  \xBA\n" + kTitleBottom;
    const std::string emptyRow = LeftEdge(77) + "\xB3 ";
    const std::string divider = "\xC3" + Bars(77) + "\xB4 ";
    const std::string box =
        "\x04\xDA" + Bars(77) + "\xBF\n" + emptyRow +
        LeftEdge(5) + "\x02Your Downloads Are  \x07 :   500 \x02Kbyte    " +
        "Your Uploads Are \x07:   200 \x02Kbyte    \x04\xB3 " +
        LeftEdge(5) + "\x02" "Free Amount Of Kbs. \x07 :   100 \x02Kbyte    " +
        "With A Ratio Of  \x07:    20 \x02%" + Blanks(8) + "\x04\xB3 " +
        LeftEdge(26) + "\x07" + Bars(7) + " \x02-" + Blanks(25) + "\x07" + Bars(7) +
        " \x02\xF6" + Blanks(8) + "\x04\xB3 " +
        LeftEdge(5) + "\x02Relative Download   \x07 :   400 \x02Kbyte    " +
        "Relative Upload  \x07:  1000 \x02Kbyte    \x04\xB3 " +
        divider +
        LeftEdge(5) + "\x03Your Downloads Are   \x07:    18 \x03" "Files    " +
        "Your Uploads Are \x07:     4 \x03" "Files    \x04\xB3 " +
        LeftEdge(5) + "\x03Your Uploads" + Blanks(9) + "\x07:     4 \x06X\x07 " +
        "5     \x03 Which Sets It To\x07 :    20 \x03" "Files    \x04\xB3 " +
        LeftEdge(5) + "\x01You Can Still Dload  \x07:     2 \x01" "Files    " +
        "\x02" "Before You Reach Your Ratio !!    \x04\xB3 " +
        divider +
        LeftEdge(5) + "\x02Relative download    \x07:   400 \x02Kbyte" + Blanks(38) +
        "\x04\xB3 " +
        LeftEdge(5) + "\x02Relative upload" + Blanks(6) + "\x07:  1000 \x02Kbyte" +
        Blanks(38) + "\x04\xB3 " +
        LeftEdge(26) + "\x07" + Bars(7) + " \x02-" + Blanks(42) + "\x04\xB3 " +
        LeftEdge(5) + "\x06So You Can Download  \x07:   600 \x02Kbyte " +
        "\x06 Before You Reach Your Ratio" + Blanks(9) + "\x04\xB3 " +
        emptyRow + emptyRow +
        LeftEdge(66) + "\x07[\x13 <\xC4\xD9 \x07]\x04    \xB3 " +
        emptyRow +
        "\xC0" + Bars(77) + "\xD9 \x09\x0C";
    // The exact comparison also covers what the picture cannot show: the colour bytes, the blank
    // after each right edge, and the closing wait for Enter and clear screen.
    EXPECT_EQ(host.Screen(), title + box);

    // As the caller sees it: the screen rows under the title.
    std::ostringstream seen;
    const auto rows = SplitIntoScreenRows(host.Screen());
    // Three title rows and the 20 rows of the picture. Checking the count first makes a missing or
    // extra wrap show up as such, before the pictures are compared.
    ASSERT_EQ(rows.size(), 23u);
    for (std::size_t i = 3; i < rows.size(); ++i) {
        seen << screen_text::Render(rows[i].glyphs) << "\n";
    }
    EXPECT_EQ(seen.str(), kPictureOfBothRatiosKept);
}

// The expected text is only the end of the output, so a case spells out the rows that depend on
// the file ratio and leaves the upper rows to the byte-for-byte test.
struct LowerBlockCase {
    const char* name;
    RatioStatistics stats;
    std::string expectedEnd;
};

std::vector<LowerBlockCase> LowerBlockCases() {
    // Row S9 is followed directly by the divider S11. As the expected end is one unbroken run of
    // bytes, a row S10 printed between them would make the comparison fail.
    const std::string rows9to11 =
        LeftEdge(5) + "\x03Your Uploads" + Blanks(9) + "\x07:     4 \x06X\x07 " +
        "5     \x03 Which Sets It To\x07 :    20 \x03" "Files    \x04\xB3 " +
        "\xC3" + Bars(77) + "\xB4 ";
    // The second minus sign has the file colour 0x03, unlike the first with 0x02, because it
    // belongs to the file column.
    const std::string ruleWithFiles = LeftEdge(26) + "\x07" + Bars(7) + " \x02-" +
                                      Blanks(25) + "\x07" + Bars(7) + " \x03-" + Blanks(8) +
                                      "\x04\xB3 ";

    // The example caller: no row S10, and the lower block carries the files.
    const RatioStatistics exceeding = CallerExceedingBothRatios();
    // Stops at the rule under the figures: for this caller the test runs ShowStatistics alone, so
    // no closing rows follow.
    const std::string exceedingEnd =
        rows9to11 +
        LeftEdge(5) + "\x02Relative download    \x07:  1400 \x02Kbyte" + Blanks(21) +
        "\x07:    30 \x03" "Files    \x04\xB3 " +
        LeftEdge(5) + "\x02Relative upload" + Blanks(6) + "\x07:  1000 \x02Kbyte" +
        Blanks(21) + "\x07:    20 \x03" "Files    \x04\xB3 " + ruleWithFiles;

    // Kbyte ratio kept, file ratio exceeded: the allowance row also asks for
    // the files to upload.
    RatioStatistics filesOnly = CallerExceedingBothRatios();
    // 900 - 100 free gives 800, which stays under the 1000 allowed and leaves 200 Kbytes. The file
    // figures of the copied caller remain, 30 files against 20 allowed, so 2 files are still to be
    // uploaded.
    filesOnly.KbDownloaded = 900;
    filesOnly.RelativeDownload = 800;
    filesOnly.ChargedDownload = 800;
    filesOnly.WithinKbRatio = true;
    filesOnly.KbLeft = 200;
    filesOnly.KbOver = 0;
    filesOnly.KbToUpload = 0;
    const std::string emptyRow = LeftEdge(77) + "\xB3 ";
    const std::string filesOnlyEnd =
        rows9to11 +
        LeftEdge(5) + "\x02Relative download    \x07:   800 \x02Kbyte" + Blanks(21) +
        "\x07:    30 \x03" "Files    \x04\xB3 " +
        LeftEdge(5) + "\x02Relative upload" + Blanks(6) + "\x07:  1000 \x02Kbyte" +
        Blanks(21) + "\x07:    20 \x03" "Files    \x04\xB3 " + ruleWithFiles +
        LeftEdge(5) + "\x06So You Can Download  \x07:   200 \x02Kbyte    " +
        "\x06" "But Must Upload\x07  :     2 \x03" "Files    \x04\xB3 " +
        emptyRow + emptyRow +
        LeftEdge(66) + "\x07[\x13 <\xC4\xD9 \x07]\x04    \xB3 " + emptyRow +
        "\xC0" + Bars(77) + "\xD9 \x09\x0C";

    return {{"BothExceeded", exceeding, exceedingEnd},
            {"FileRatioExceeded", filesOnly, filesOnlyEnd}};
}

TEST(StatisticsBox, ExceededFileRatioDropsS10AndAddsTheFileColumn) {
    for (const LowerBlockCase& test : LowerBlockCases()) {
        SCOPED_TRACE(test.name);
        MemoryHost host;
        ShowStatistics(host, test.stats);
        // Closes the box only for the case whose expected end contains the allowance rows.
        if (test.stats.WithinKbRatio) FinishStatistics(host, test.stats);
        // Without this check a screen shorter than the expected end would make the unsigned
        // subtraction below wrap round and substr throw.
        ASSERT_GE(host.Screen().size(), test.expectedEnd.size());
        EXPECT_EQ(host.Screen().substr(host.Screen().size() - test.expectedEnd.size()),
                  test.expectedEnd);
    }
}

TEST(StatisticsBox, TensModeShowsUploadSideFiguresWithATrailingZero) {
    // KbUploaded 1505 and KbDownloaded 3000 at 100 free Kbytes and 20 percent.
    RatioStatistics stats = CallerKeepingBothRatios();
    // The upload side counts tens of Kbytes: 1505 becomes 150 units and is shown as 1500, losing
    // the last 5. 150 * 5 gives 750, shown as 7500, and 750 - 290 leaves 460, shown as 4600.
    // KbDownloaded and RelativeDownload stay in single Kbytes and must be shown without an added
    // zero.
    stats.KbDownloaded = 3000;
    stats.KbUploaded = 1505;
    stats.TensMode = true;
    stats.UploadUnits = 150;
    stats.RelativeUpload = 750;
    stats.RelativeDownload = 2900;
    stats.ChargedDownload = 290;
    stats.DownloadAllowance = 750;
    stats.KbLeft = 460;

    for (const bool withinFileRatio : {true, false}) {
        SCOPED_TRACE(withinFileRatio ? "file ratio kept" : "file ratio exceeded");
        // Changing the flag alone switches the layout of the lower block; the file counts stay
        // those of the example caller. The Kbyte figures have to read the same in both layouts.
        stats.WithinFileRatio = withinFileRatio;
        stats.FilesToUpload = withinFileRatio ? 0 : 2;
        MemoryHost host;
        DrawScreen(host, stats);
        const std::string& screen = host.Screen();

        EXPECT_TRUE(Contains(screen, "Your Downloads Are  \x07 :  3000 \x02Kbyte"));
        EXPECT_TRUE(Contains(screen, "Your Uploads Are \x07:  1500 \x02Kbyte    \x04\xB3 "));
        EXPECT_TRUE(Contains(screen, "Relative Download   \x07 :  2900 \x02Kbyte"));
        EXPECT_TRUE(Contains(screen, "Relative Upload  \x07:  7500 \x02Kbyte    \x04\xB3 "));
        EXPECT_TRUE(Contains(screen, "Relative download    \x07:  2900 \x02Kbyte"));
        // The gap after the figure tells the layouts apart: 38 blanks when the row ends there, 21
        // when the file column fills the other 17 columns.
        EXPECT_TRUE(Contains(screen, "Relative upload" + Blanks(6) + "\x07:  7500 \x02Kbyte" +
                                         Blanks(withinFileRatio ? 38 : 21)));
        EXPECT_TRUE(Contains(screen, "So You Can Download  \x07:  4600 \x02Kbyte" +
                                         std::string(withinFileRatio ? " \x06 Before" : "    ")));
    }
}

// The flags that decide which rows are drawn and how their figures read. The table below holds all
// eight combinations, so a further flag would double it.
struct Layout {
    const char* name;
    bool withinKbRatio;
    bool withinFileRatio;
    bool tensMode;
};

constexpr Layout kLayouts[] = {
    {"BothKept", true, true, false},
    {"FilesExceeded", true, false, false},
    {"BothExceeded", false, false, false},
    {"KbytesExceeded", false, true, false},
    {"BothKeptTens", true, true, true},
    {"FilesExceededTens", true, false, true},
    {"BothExceededTens", false, false, true},
    {"KbytesExceededTens", false, true, true},
};

TEST(StatisticsBox, EveryRowIsEightyColumnsWhenItsFiguresFit) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        // Only the flags differ between the layouts, so a row of the wrong width points to the
        // layout and not to a figure. KbLeft and FilesLeft are filled in because the copied caller
        // has 0 there, and the layouts with a kept ratio print them.
        RatioStatistics stats = CallerExceedingBothRatios();
        stats.WithinKbRatio = layout.withinKbRatio;
        stats.WithinFileRatio = layout.withinFileRatio;
        stats.TensMode = layout.tensMode;
        stats.KbLeft = 600;
        stats.FilesLeft = 2;
        MemoryHost host;
        DrawScreen(host, stats);

        const auto rows = SplitIntoScreenRows(host.Screen());
        // Title (3), top edge, S2 to S9, S10 when the file ratio holds, S11,
        // the lower block (3) and the six closing rows.
        const std::size_t expectedRows = 4 + 8 + (layout.withinFileRatio ? 1 : 0) + 1 + 3 + 6;
        ASSERT_EQ(rows.size(), expectedRows);
        // The title rows and the top edge are 79 columns wide and need their newline; the rows
        // after them reach column 80 and must wrap without one.
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(rows[i].glyphs.size(), 79u) << "row " << i;
            EXPECT_TRUE(rows[i].endedByNewline) << "row " << i;
        }
        for (std::size_t i = 4; i < rows.size(); ++i) {
            const std::string& glyphs = rows[i].glyphs;
            // Has to be an ASSERT, because the checks below read columns 78 and 79 of this row.
            ASSERT_EQ(glyphs.size(), 80u) << "row " << i << ": " << glyphs;
            EXPECT_FALSE(rows[i].endedByNewline) << "row " << i;
            // Each string is the set of bytes allowed in that column: a plain edge, the end of a
            // divider or a corner of the bottom row. find returns npos for anything else.
            EXPECT_NE(std::string("\xB3\xC3\xC0").find(glyphs[0]), std::string::npos)
                << "row " << i;
            EXPECT_NE(std::string("\xB3\xB4\xD9").find(glyphs[78]), std::string::npos)
                << "row " << i;
            EXPECT_EQ(glyphs[79], ' ') << "row " << i;
        }
        // The row count alone would not notice a box left open, so the last row must begin with
        // the bottom left corner.
        EXPECT_EQ(rows.back().glyphs.substr(0, 2), "\xC0\xC4");
    }
}

// A change to the example caller that makes one figure a single digit too wide, and the text that
// finds its row among the Print calls. The lambdas in the table capture nothing, which lets them
// convert to the plain function pointer.
struct WideFigureCase {
    const char* name;
    void (*widen)(RatioStatistics&);
    const char* rowMark;  // a text only that row holds
};

const WideFigureCase kWideFigures[] = {
    {"RatioPercentOf100InS4", [](RatioStatistics& s) { s.RatioPercent = 100; },
     "With A Ratio Of"},
    {"SevenDigitKbOverInA1", [](RatioStatistics& s) { s.KbOver = 1234567; },
     "\x07" "1234567 \x02Kbyte"},
    {"SevenDigitKbOverInB1",
     [](RatioStatistics& s) {
         // The copied caller exceeds the file ratio, which would give the warning row with a file
         // column; keeping the ratio selects the row with the Kbyte column only.
         s.WithinFileRatio = true;
         s.KbOver = 1234567;
     },
     "\x07" "1234567 \x02Kbyte"},
};

TEST(StatisticsBox, ARowOfTwoPatternsGoesOutAsTwoPrints) {
    MemoryHost host;
    ShowStatistics(host, CallerExceedingBothRatios());
    std::vector<std::string> printed;
    for (const testing::Call& print : host.CallsTo("Print")) printed.push_back(print.args.at(0));

    // The second pattern of rows S3, S8, S9 and L2, each printed on its own
    // with its own values.
    const std::vector<std::string> secondPatterns = {
        "Your Uploads Are \x07:   200 \x02Kbyte    \x04\xB3 ",
        "Your Uploads Are \x07:     4 \x03" "Files    \x04\xB3 ",
        "5     \x03 Which Sets It To\x07 :    20 \x03" "Files    \x04\xB3 ",
        "\x07:    20 \x03" "Files    \x04\xB3 ",
    };
    for (const std::string& pattern : secondPatterns) {
        // Looks for a Print whose whole text equals the pattern. If both halves of a row went out
        // in one call, no entry would match, even though the screen stayed the same.
        EXPECT_NE(std::find(printed.begin(), printed.end(), pattern), printed.end()) << pattern;
    }
}

TEST(StatisticsBox, AFigureWiderThanItsFieldPushesTheRowToEightyOneColumns) {
    for (const WideFigureCase& test : kWideFigures) {
        SCOPED_TRACE(test.name);
        RatioStatistics stats = CallerExceedingBothRatios();
        test.widen(stats);
        MemoryHost host;
        DrawScreen(host, stats);

        std::vector<std::string> widened;
        for (const testing::Call& print : host.CallsTo("Print")) {
            if (Contains(print.args.at(0), test.rowMark)) widened.push_back(print.args.at(0));
        }
        // Exactly one match proves that the mark picks out a single row, so the width measured
        // next belongs to the row that was widened.
        ASSERT_EQ(widened.size(), 1u);
        // The row grows by one column and its figure is not cut: 1234567 takes seven columns where
        // six are reserved. The next check shows that the right edge and its blank are still
        // printed after it.
        EXPECT_EQ(Columns(widened[0]), 81u) << widened[0];
        EXPECT_EQ(widened[0].substr(widened[0].size() - 2), "\xB3 ");
    }
}

TEST(StatisticsBox, FiguresShowTheirTrueValuesBeyondTheSignedRange) {
    RatioStatistics stats = CallerExceedingBothRatios();
    // Each field is set on its own and the figures do not fit together as one caller's account.
    // The 32-bit values lie above 2147483647, so printing 4294967295 as signed would show -1, and
    // 65535 would turn into -1 in a signed 16-bit number.
    stats.KbDownloaded = 3000000000u;
    stats.UploadUnits = 4294967295u;
    stats.FreeDownloadKb = 65535;
    stats.RelativeDownload = 2147483648u;
    stats.RelativeUpload = 4000000000u;
    stats.NumDownloads = 2147483650u;
    stats.FilesAllowed = 4294967295u;
    stats.KbOver = 2147483648u;
    stats.KbToUpload = 4294967295u;
    stats.FilesOver = 3000000001u;
    MemoryHost host;
    DrawScreen(host, stats);
    const std::string& screen = host.Screen();

    // A figure that outgrows its field uses up the padding but not the blanks that belong to the
    // row's text. That is why some parts keep blanks before a ten-digit number, such as the two in
    // front of 3000000001, while others have it directly after the colon.
    const std::string expected[] = {
        "Your Downloads Are  \x07 :3000000000 \x02Kbyte",
        "Your Uploads Are \x07:4294967295 \x02Kbyte",
        "Free Amount Of Kbs. \x07 : 65535 \x02Kbyte",
        "Relative Download   \x07 :2147483648 \x02Kbyte",
        "Relative Upload  \x07:4000000000 \x02Kbyte",
        "Your Downloads Are   \x07:2147483650 \x03",
        "Which Sets It To\x07 :   4294967295 \x03",
        "Relative download    \x07:2147483648 \x02Kbyte",
        "\x07:   2147483650 \x03",
        "\x07: 4294967295 \x03",
        "\x07" "2147483648 \x02Kbyte",
        "\x07  3000000001 \x03",
        "You Have To Upload   \x07:4294967295 \x02Kbyte",
    };
    for (const std::string& part : expected) {
        EXPECT_TRUE(Contains(screen, part)) << part;
    }
    // Searches the whole screen, so a figure missing from the list above is covered too. The minus
    // signs of the rules do not count, as blanks follow them. Comparing i + 1 with the size avoids
    // an unsigned wrap on an empty screen.
    for (std::size_t i = 0; i + 1 < screen.size(); ++i) {
        EXPECT_FALSE(screen[i] == '-' && screen[i + 1] >= '0' && screen[i + 1] <= '9')
            << "a figure shown as negative at byte " << i;
    }
}

}  // namespace
}  // namespace tolvane
