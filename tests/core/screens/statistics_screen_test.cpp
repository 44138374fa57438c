/*
 * Draws the statistics screen into a MemoryHost and checks the recorded calls and the resulting
 * text against hand-written expectations. Fixture functions build a RatioStatistics step by step,
 * overwriting the fields that differ from a simpler caller, so the figures are set by hand and not
 * calculated. LayoutCases pairs the eight resulting callers with pictures and, for four of them,
 * with exact bytes, and three StatisticsBox tests run DrawScreen over them. The TitleBox tests
 * look at the order of calls instead. Other tests widen single figures or push them past the
 * signed range.
 */
#include "core/screens/statistics_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "memory_host.h"
#include "screen_text.h"

namespace tolvane {
namespace {

using screen_text::Blanks;
using screen_text::Columns;
using screen_text::DoubleBars;
using screen_text::SplitIntoScreenRows;
using testing::MemoryHost;

// The callers of the eight layouts, at a level with 100 free Kbytes and a
// ratio of 20 percent, with a file ratio of 5 and 4 files uploaded. Each
// layout is chosen by the two ratios and by TensMode.
RatioStatistics ExampleCaller() {
    // These figures hang together: 100 divided by the 20 percent gives the RatioFactor of 5, and 4
    // uploads times the FileRatio of 5 give the 20 FilesAllowed. Changing one means changing its
    // partner by hand, as nothing here derives them. Fields not named take their defaults and are
    // filled in by the fixtures below.
    return {.FreeDownloadKb = 100, .RatioPercent = 20, .FileRatio = 5, .NumUploads = 4,
            .RatioFactor = 5, .FilesAllowed = 20};
}

// 500 Kbytes in 18 files down, 200 Kbytes up: both ratios kept.
RatioStatistics CallerKeepingBothRatios() {
    RatioStatistics s = ExampleCaller();
    s.NumDownloads = 18;
    s.KbDownloaded = 500;
    s.KbUploaded = 200;
    s.UploadUnits = 200;
    // 500 Kbytes down less the 100 free ones give 400, and 200 upload units times the factor 5
    // give 1000.
    s.RelativeDownload = 400;
    s.RelativeUpload = 1000;
    // Outside tens the charge and the allowance are in Kbytes like the relative figures, so they
    // repeat them: 1000 allowed less 400 charged leaves the 600 of KbLeft.
    s.ChargedDownload = 400;
    s.DownloadAllowance = 1000;
    s.WithinKbRatio = true;
    s.KbLeft = 600;
    s.WithinFileRatio = true;
    // 20 files allowed less the 18 downloaded.
    s.FilesLeft = 2;
    return s;
}

// Over the file ratio: 30 files downloaded where 20 are allowed.
RatioStatistics WithFilesExceeded(RatioStatistics s) {
    // Works on its own copy and sets file fields only, so the Kbyte side of the caller passed in
    // survives. That is what lets it be laid over a caller who keeps the Kbyte ratio as well as
    // over one who exceeds it.
    s.NumDownloads = 30;
    s.WithinFileRatio = false;
    s.FilesLeft = 0;
    // 30 files less the 20 allowed are 10 over. A file ratio of 5 is 20 percent, and 20 percent of
    // those 10 makes the 2 files still to upload.
    s.FilesOver = 10;
    s.FilesToUpload = 2;
    s.FileRatioPercent = 20;
    return s;
}

// 900 Kbytes down: the Kbyte ratio still kept.
RatioStatistics CallerExceedingTheFileRatio() {
    // The upload side comes unchanged from the caller keeping both ratios, so the allowance is
    // still 1000: 900 less the 100 free is 800 charged, which leaves 200.
    RatioStatistics s = WithFilesExceeded(CallerKeepingBothRatios());
    s.KbDownloaded = 900;
    s.RelativeDownload = 800;
    s.ChargedDownload = 800;
    s.KbLeft = 200;
    return s;
}

// 1500 Kbytes in 18 files down: the Kbyte ratio exceeded by 400.
RatioStatistics CallerExceedingTheKbyteRatio() {
    RatioStatistics s = CallerKeepingBothRatios();
    s.KbDownloaded = 1500;
    s.RelativeDownload = 1400;
    s.ChargedDownload = 1400;
    s.WithinKbRatio = false;
    s.KbLeft = 0;
    // 1400 charged against an allowance of 1000 is 400 over, and 20 percent of 400 is the 80 to
    // upload. Going back, 80 Kbytes at the factor 5 earn exactly the 400 that are over.
    s.KbOver = 400;
    s.KbToUpload = 80;
    return s;
}

// The two fixtures set separate groups of fields, so neither undoes the other: the Kbyte warning
// figures stay at 400 over and 80 to upload, while the files move to 30 downloaded and 10 over.
RatioStatistics CallerExceedingBothRatios() {
    return WithFilesExceeded(CallerExceedingTheKbyteRatio());
}

// 1505 Kbytes up, so the upload side counts tens: 150 units, a relative
// upload of 750 tens.
RatioStatistics InTens(RatioStatistics s) {
    // The last digit is deliberately not zero. The screen prints the 150 units with a zero behind
    // them, so the pictures show 1500, and a screen that printed KbUploaded itself would show 1505
    // and fail.
    s.KbUploaded = 1505;
    s.TensMode = true;
    s.UploadUnits = 150;
    s.RelativeUpload = 750;
    // Must be in tens, like ChargedDownload in the two fixtures below, because the amounts left or
    // over are the difference of these two.
    s.DownloadAllowance = 750;
    return s;
}

// 3000 Kbytes down: 290 tens charged, 460 tens left.
RatioStatistics InTensKeepingTheKbyteRatio(RatioStatistics s) {
    // WithinKbRatio is not set here, so the caller passed in must already keep the Kbyte ratio.
    // With another one the flag would choose the warning rows while KbLeft says there is room.
    s = InTens(s);
    s.KbDownloaded = 3000;
    // The relative download stays in Kbytes even in tens mode, and only the charge is divided:
    // 2900 becomes 290, and 750 less 290 is 460, which the screen shows as 4600.
    s.RelativeDownload = 2900;
    s.ChargedDownload = 290;
    s.KbLeft = 460;
    return s;
}

// 7890 Kbytes down: 779 tens charged, 29 tens over, 5 tens to upload.
RatioStatistics InTensExceedingTheKbyteRatio(RatioStatistics s) {
    // The caller passed in must already exceed the Kbyte ratio, since WithinKbRatio being false
    // and KbLeft being 0 are both taken over from it.
    s = InTens(s);
    s.KbDownloaded = 7890;
    s.RelativeDownload = 7790;
    s.ChargedDownload = 779;
    // 779 less 750 is 29, shown as 290. 20 percent of 29 is 5.8, held as a whole 5, so the screen
    // shows 50 and not 58.
    s.KbOver = 29;
    s.KbToUpload = 5;
    return s;
}

// The whole screen of a run: the box closes with the allowance rows when the
// Kbyte ratio is kept and with the warning rows when it is not.
void DrawScreen(MemoryHost& host, const RatioStatistics& stats) {
    // Has to come first: it prints the title, the edges and the rows down to the lower block, and
    // the closing function carries on in the same open box and prints its bottom edge. The flag
    // tested next is the one that selects the layout, so a fixture with a wrong flag draws the
    // wrong ending.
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
    std::vector<std::string> steps;
    bool inText = false;
    for (const testing::Call& call : host.Calls()) {
        if (call.op == "Print" || call.op == "PutChar") {
            // A new step is opened before anything is appended, so that back() is the text step
            // being built. On the very first call the vector is still empty, and back() would have
            // nothing to refer to.
            if (!inText) steps.push_back("text ");
            steps.back() += call.args.at(0);
            inText = true;
            continue;
        }
        // Any other call ends the run of text and becomes a step of its own, the arguments joined
        // by blanks, as in "SetColor 113" or "PrepareScreen 1 1".
        std::string step = call.op;
        for (const std::string& arg : call.args) step += " " + arg;
        steps.push_back(step);
        inText = false;
    }
    return steps;
}

// A corner, 77 bars and a corner are 79 columns, one short of a full row, so the edge needs its
// own newline to end the row. The same holds for the bottom edge.
const std::string kTitleTop = "\xC9" + DoubleBars(77) + "\xBB\n";
const std::string kTitleBottom = "\xC8" + DoubleBars(77) + "\xBC\n";

// Calls ShowStatistics alone, without a closing function, so that the last step recorded is the
// text running from the end of the title into the box.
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
    // The box changes colour through control bytes inside the printed text, so all of it falls
    // into one last text step. A SetColor call made while drawing the box would split that step
    // and raise the count. The assertion also guarantees a last element for the end() - 1 below.
    ASSERT_EQ(steps.size(), expected.size() + 1) << "no colour change after the title";
    // The last step is left out of this comparison because it goes on through the box; its
    // beginning is checked on its own below.
    EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.end() - 1), expected);
    // The pieces of the title row add up to the 79 columns of its edges: 3 for the left edge and
    // blanks, 1 and 1 for the single letters, 37 for the V and its blanks, 8 for the name, 12 for
    // the version and its blanks, 14 for the notice and 3 for the right edge.
    const std::string rest = "text V3.00" + Blanks(7) + "Download Ratio  \xBA\n" + kTitleBottom +
                             "\x04\xDA";
    EXPECT_EQ(steps.back().substr(0, rest.size()), rest);
}

// ScreenSteps merges Print and PutChar, so the test above would pass however the notice was split.
// This one reads the raw calls to pin the split itself.
TEST(TitleBox, PrintsTheNoticeOneCharacterAtATime) {
    MemoryHost host;
    ShowStatistics(host, CallerKeepingBothRatios());

    const std::vector<testing::Call>& calls = host.Calls();
    std::size_t first = 0;
    while (first < calls.size() && calls[first].op != "PutChar") ++first;
    // Makes calls[first - 1] below a valid element. When there is no PutChar at all, first equals
    // the number of calls and the next assertion stops the test.
    ASSERT_GT(first, 0u);
    // 15 calls are read from here on: 14 for the letters and the blank of the notice, and one
    // Print that closes the row.
    ASSERT_LE(first + 15, calls.size());
    EXPECT_EQ(calls[first - 1], (testing::Call{"Print", {"V3.00" + Blanks(7)}}));
    std::string notice;
    for (std::size_t i = first; i < first + 14; ++i) {
        ASSERT_EQ(calls[i].op, "PutChar");
        notice += calls[i].args.at(0);
    }
    EXPECT_EQ(notice, "Download Ratio");
    EXPECT_EQ(calls[first + 14], (testing::Call{"Print", {"  \xBA\n"}}));
    // With the 14 found in sequence above, this total shows that nothing else drawn by
    // ShowStatistics goes out through PutChar.
    EXPECT_EQ(host.CountOf("PutChar"), 14u);
}

// The boxes as the caller sees them, from the top edge down; the title rows
// above them are the same in every layout.
const char* const kPictureOfBothKept = R"(┌─────────────────────────────────────────────────────────────────────────────┐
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

// With the file ratio exceeded the "You Can Still Dload" row drops out, which makes the box one
// row shorter, and the right half of the lower block carries the file sum instead. The 2 files to
// upload appear beside the 200 Kbytes still open, without the steps that lead to them.
const char* const kPictureOfFilesExceeded = R"(┌─────────────────────────────────────────────────────────────────────────────┐
│                                                                             │
│     Your Downloads Are   :   900 Kbyte    Your Uploads Are :   200 Kbyte    │
│     Free Amount Of Kbs.  :   100 Kbyte    With A Ratio Of  :    20 %        │
│                          ─────── -                         ─────── ÷        │
│     Relative Download    :   800 Kbyte    Relative Upload  :  1000 Kbyte    │
├─────────────────────────────────────────────────────────────────────────────┤
│     Your Downloads Are   :    30 Files    Your Uploads Are :     4 Files    │
│     Your Uploads         :     4 X 5      Which Sets It To :    20 Files    │
├─────────────────────────────────────────────────────────────────────────────┤
│     Relative download    :   800 Kbyte                     :    30 Files    │
│     Relative upload      :  1000 Kbyte                     :    20 Files    │
│                          ─────── -                         ─────── -        │
│     So You Can Download  :   200 Kbyte    But Must Upload  :     2 Files    │
│                                                                             │
│                                                                             │
│                                                                  [ <─┘ ]    │
│                                                                             │
└─────────────────────────────────────────────────────────────────────────────┘
)";

// Both sums are worked out in full side by side: 1400 less 1000 is 400, of which 20 percent is 80,
// and 30 less 20 is 10, of which 20 percent is 2. The file column takes the place where other
// layouts show the key prompt, so this box has none.
const char* const kPictureOfBothExceeded = R"(┌─────────────────────────────────────────────────────────────────────────────┐
│                                                                             │
│     Your Downloads Are   :  1500 Kbyte    Your Uploads Are :   200 Kbyte    │
│     Free Amount Of Kbs.  :   100 Kbyte    With A Ratio Of  :    20 %        │
│                          ─────── -                         ─────── ÷        │
│     Relative Download    :  1400 Kbyte    Relative Upload  :  1000 Kbyte    │
├─────────────────────────────────────────────────────────────────────────────┤
│     Your Downloads Are   :    30 Files    Your Uploads Are :     4 Files    │
│     Your Uploads         :     4 X 5      Which Sets It To :    20 Files    │
├─────────────────────────────────────────────────────────────────────────────┤
│     Relative download    :  1400 Kbyte                     :    30 Files    │
│     Relative upload      :  1000 Kbyte                     :    20 Files    │
│                          ─────── -                         ─────── -        │
│                              400 Kbyte                          10 Files    │
│                               20 %                              20 %        │
│                          ─────── ÷                         ─────── ÷        │
│     You Have To Upload   :    80 Kbyte    And A Total Of   :     2 Files    │
│                                                                             │
└─────────────────────────────────────────────────────────────────────────────┘
)";

// The key prompt shares the row of the Kbytes to upload and stands one column further right than
// in the layouts that keep the Kbyte ratio: three blanks before the edge and not four.
const char* const kPictureOfKbytesExceeded = R"(┌─────────────────────────────────────────────────────────────────────────────┐
│                                                                             │
│     Your Downloads Are   :  1500 Kbyte    Your Uploads Are :   200 Kbyte    │
│     Free Amount Of Kbs.  :   100 Kbyte    With A Ratio Of  :    20 %        │
│                          ─────── -                         ─────── ÷        │
│     Relative Download    :  1400 Kbyte    Relative Upload  :  1000 Kbyte    │
├─────────────────────────────────────────────────────────────────────────────┤
│     Your Downloads Are   :    18 Files    Your Uploads Are :     4 Files    │
│     Your Uploads         :     4 X 5      Which Sets It To :    20 Files    │
│     You Can Still Dload  :     2 Files    Before You Reach Your Ratio !!    │
├─────────────────────────────────────────────────────────────────────────────┤
│     Relative download    :  1400 Kbyte                                      │
│     Relative upload      :  1000 Kbyte                                      │
│                          ─────── -                                          │
│                              400 Kbyte                                      │
│                               20 %                                          │
│                          ─────── ÷                                          │
│     You Have To Upload   :    80 Kbyte                            [ <─┘ ]   │
│                                                                             │
└─────────────────────────────────────────────────────────────────────────────┘
)";

// The figures held in tens get a zero behind them: 150, 750 and 460 appear as 1500, 7500 and 4600.
// The downloads of 3000, the free 100 and the relative download of 2900 are in Kbytes already and
// are printed as they are. The file rows do not change with tens mode.
const char* const kPictureOfBothKeptTens = R"(┌─────────────────────────────────────────────────────────────────────────────┐
│                                                                             │
│     Your Downloads Are   :  3000 Kbyte    Your Uploads Are :  1500 Kbyte    │
│     Free Amount Of Kbs.  :   100 Kbyte    With A Ratio Of  :    20 %        │
│                          ─────── -                         ─────── ÷        │
│     Relative Download    :  2900 Kbyte    Relative Upload  :  7500 Kbyte    │
├─────────────────────────────────────────────────────────────────────────────┤
│     Your Downloads Are   :    18 Files    Your Uploads Are :     4 Files    │
│     Your Uploads         :     4 X 5      Which Sets It To :    20 Files    │
│     You Can Still Dload  :     2 Files    Before You Reach Your Ratio !!    │
├─────────────────────────────────────────────────────────────────────────────┤
│     Relative download    :  2900 Kbyte                                      │
│     Relative upload      :  7500 Kbyte                                      │
│                          ─────── -                                          │
│     So You Can Download  :  4600 Kbyte  Before You Reach Your Ratio         │
│                                                                             │
│                                                                             │
│                                                                  [ <─┘ ]    │
│                                                                             │
└─────────────────────────────────────────────────────────────────────────────┘
)";

// The Kbyte half matches the picture above and the file half matches the plain form, which shows
// that tens mode reaches the Kbyte figures and leaves the file counts alone: 4600 Kbytes stand
// beside 2 files.
const char* const kPictureOfFilesExceededTens = R"(┌─────────────────────────────────────────────────────────────────────────────┐
│                                                                             │
│     Your Downloads Are   :  3000 Kbyte    Your Uploads Are :  1500 Kbyte    │
│     Free Amount Of Kbs.  :   100 Kbyte    With A Ratio Of  :    20 %        │
│                          ─────── -                         ─────── ÷        │
│     Relative Download    :  2900 Kbyte    Relative Upload  :  7500 Kbyte    │
├─────────────────────────────────────────────────────────────────────────────┤
│     Your Downloads Are   :    30 Files    Your Uploads Are :     4 Files    │
│     Your Uploads         :     4 X 5      Which Sets It To :    20 Files    │
├─────────────────────────────────────────────────────────────────────────────┤
│     Relative download    :  2900 Kbyte                     :    30 Files    │
│     Relative upload      :  7500 Kbyte                     :    20 Files    │
│                          ─────── -                         ─────── -        │
│     So You Can Download  :  4600 Kbyte    But Must Upload  :     2 Files    │
│                                                                             │
│                                                                             │
│                                                                  [ <─┘ ]    │
│                                                                             │
└─────────────────────────────────────────────────────────────────────────────┘
)";

// 29 tens over and 5 tens to upload are shown as 290 and 50. Since 20 percent of 290 would be 58,
// the printed sum is not exact to the Kbyte, and the 50 is the expected figure.
const char* const kPictureOfBothExceededTens = R"(┌─────────────────────────────────────────────────────────────────────────────┐
│                                                                             │
│     Your Downloads Are   :  7890 Kbyte    Your Uploads Are :  1500 Kbyte    │
│     Free Amount Of Kbs.  :   100 Kbyte    With A Ratio Of  :    20 %        │
│                          ─────── -                         ─────── ÷        │
│     Relative Download    :  7790 Kbyte    Relative Upload  :  7500 Kbyte    │
├─────────────────────────────────────────────────────────────────────────────┤
│     Your Downloads Are   :    30 Files    Your Uploads Are :     4 Files    │
│     Your Uploads         :     4 X 5      Which Sets It To :    20 Files    │
├─────────────────────────────────────────────────────────────────────────────┤
│     Relative download    :  7790 Kbyte                     :    30 Files    │
│     Relative upload      :  7500 Kbyte                     :    20 Files    │
│                          ─────── -                         ─────── -        │
│                              290 Kbyte                          10 Files    │
│                               20 %                              20 %        │
│                          ─────── ÷                         ─────── ÷        │
│     You Have To Upload   :    50 Kbyte    And A Total Of   :     2 Files    │
│                                                                             │
└─────────────────────────────────────────────────────────────────────────────┘
)";

// Here the files left row returns, as 18 of the 20 files are used, while the Kbyte sum is the 290
// and 50 of the layout above. The prompt keeps the shifted place it has in the plain form.
const char* const kPictureOfKbytesExceededTens = R"(┌─────────────────────────────────────────────────────────────────────────────┐
│                                                                             │
│     Your Downloads Are   :  7890 Kbyte    Your Uploads Are :  1500 Kbyte    │
│     Free Amount Of Kbs.  :   100 Kbyte    With A Ratio Of  :    20 %        │
│                          ─────── -                         ─────── ÷        │
│     Relative Download    :  7790 Kbyte    Relative Upload  :  7500 Kbyte    │
├─────────────────────────────────────────────────────────────────────────────┤
│     Your Downloads Are   :    18 Files    Your Uploads Are :     4 Files    │
│     Your Uploads         :     4 X 5      Which Sets It To :    20 Files    │
│     You Can Still Dload  :     2 Files    Before You Reach Your Ratio !!    │
├─────────────────────────────────────────────────────────────────────────────┤
│     Relative download    :  7790 Kbyte                                      │
│     Relative upload      :  7500 Kbyte                                      │
│                          ─────── -                                          │
│                              290 Kbyte                                      │
│                               20 %                                          │
│                          ─────── ÷                                          │
│     You Have To Upload   :    50 Kbyte                            [ <─┘ ]   │
│                                                                             │
└─────────────────────────────────────────────────────────────────────────────┘
)";

// The bytes of the four layouts outside tens, in the markup of
// BytesFromMarkup: what takes no column stands in braces, "$" where a row wraps.
const char* const kBytesOfBothKept = R"({4}┌─────────────────────────────────────────────────────────────────────────────┐{nl}
│                                                                             │ $
│     {2}Your Downloads Are  {7} :   500 {2}Kbyte    Your Uploads Are {7}:   200 {2}Kbyte    {4}│ $
│     {2}Free Amount Of Kbs. {7} :   100 {2}Kbyte    With A Ratio Of  {7}:    20 {2}%        {4}│ $
│                          {7}─────── {2}-                         {7}─────── {2}÷        {4}│ $
│     {2}Relative Download   {7} :   400 {2}Kbyte    Relative Upload  {7}:  1000 {2}Kbyte    {4}│ $
├─────────────────────────────────────────────────────────────────────────────┤ $
│     {3}Your Downloads Are   {7}:    18 {3}Files    Your Uploads Are {7}:     4 {3}Files    {4}│ $
│     {3}Your Uploads         {7}:     4 {6}X{7} 5     {3} Which Sets It To{7} :    20 {3}Files    {4}│ $
│     {1}You Can Still Dload  {7}:     2 {1}Files    {2}Before You Reach Your Ratio !!    {4}│ $
├─────────────────────────────────────────────────────────────────────────────┤ $
│     {2}Relative download    {7}:   400 {2}Kbyte                                      {4}│ $
│     {2}Relative upload      {7}:  1000 {2}Kbyte                                      {4}│ $
│                          {7}─────── {2}-                                          {4}│ $
│     {6}So You Can Download  {7}:   600 {2}Kbyte {6} Before You Reach Your Ratio         {4}│ $
│                                                                             │ $
│                                                                             │ $
│                                                                  {7}[{13} <─┘ {7}]{4}    │ $
│                                                                             │ $
└─────────────────────────────────────────────────────────────────────────────┘ $
{wait}{clear})";

// The units behind the file figures change to {3} in the right half, while the Kbyte half keeps
// {2}, a difference the picture cannot show. The top edge is the one row ended by {nl}; the others
// reach the full width through the blank after their edge and wrap.
const char* const kBytesOfFilesExceeded = R"({4}┌─────────────────────────────────────────────────────────────────────────────┐{nl}
│                                                                             │ $
│     {2}Your Downloads Are  {7} :   900 {2}Kbyte    Your Uploads Are {7}:   200 {2}Kbyte    {4}│ $
│     {2}Free Amount Of Kbs. {7} :   100 {2}Kbyte    With A Ratio Of  {7}:    20 {2}%        {4}│ $
│                          {7}─────── {2}-                         {7}─────── {2}÷        {4}│ $
│     {2}Relative Download   {7} :   800 {2}Kbyte    Relative Upload  {7}:  1000 {2}Kbyte    {4}│ $
├─────────────────────────────────────────────────────────────────────────────┤ $
│     {3}Your Downloads Are   {7}:    30 {3}Files    Your Uploads Are {7}:     4 {3}Files    {4}│ $
│     {3}Your Uploads         {7}:     4 {6}X{7} 5     {3} Which Sets It To{7} :    20 {3}Files    {4}│ $
├─────────────────────────────────────────────────────────────────────────────┤ $
│     {2}Relative download    {7}:   800 {2}Kbyte                     {7}:    30 {3}Files    {4}│ $
│     {2}Relative upload      {7}:  1000 {2}Kbyte                     {7}:    20 {3}Files    {4}│ $
│                          {7}─────── {2}-                         {7}─────── {3}-        {4}│ $
│     {6}So You Can Download  {7}:   200 {2}Kbyte    {6}But Must Upload{7}  :     2 {3}Files    {4}│ $
│                                                                             │ $
│                                                                             │ $
│                                                                  {7}[{13} <─┘ {7}]{4}    │ $
│                                                                             │ $
└─────────────────────────────────────────────────────────────────────────────┘ $
{wait}{clear})";

// The places of the colour bytes are uneven and must be kept as they are: in the last figure row
// {3} stands before the blank in front of "Files", where the rows above have it after the blank.
// The wait at the end is there although this layout draws no prompt.
const char* const kBytesOfBothExceeded = R"({4}┌─────────────────────────────────────────────────────────────────────────────┐{nl}
│                                                                             │ $
│     {2}Your Downloads Are  {7} :  1500 {2}Kbyte    Your Uploads Are {7}:   200 {2}Kbyte    {4}│ $
│     {2}Free Amount Of Kbs. {7} :   100 {2}Kbyte    With A Ratio Of  {7}:    20 {2}%        {4}│ $
│                          {7}─────── {2}-                         {7}─────── {2}÷        {4}│ $
│     {2}Relative Download   {7} :  1400 {2}Kbyte    Relative Upload  {7}:  1000 {2}Kbyte    {4}│ $
├─────────────────────────────────────────────────────────────────────────────┤ $
│     {3}Your Downloads Are   {7}:    30 {3}Files    Your Uploads Are {7}:     4 {3}Files    {4}│ $
│     {3}Your Uploads         {7}:     4 {6}X{7} 5     {3} Which Sets It To{7} :    20 {3}Files    {4}│ $
├─────────────────────────────────────────────────────────────────────────────┤ $
│     {2}Relative download    {7}:  1400 {2}Kbyte                     {7}:    30 {3}Files    {4}│ $
│     {2}Relative upload      {7}:  1000 {2}Kbyte                     {7}:    20 {3}Files    {4}│ $
│                          {7}─────── {2}-                         {7}─────── {3}-        {4}│ $
│                           {7}   400 {2}Kbyte                     {7}     10 {3}Files    {4}│ $
│                           {7}    20 {2}%                            {7}  20 {3}%        {4}│ $
│                          {7}─────── {2}÷                         {7}─────── {3}÷        {4}│ $
│     {6}You Have To Upload   {7}:    80 {2}Kbyte    {6}And A Total Of   {7}:     2{3} Files    {4}│ $
│                                                                             │ $
└─────────────────────────────────────────────────────────────────────────────┘ $
{wait}{clear})";

// The rows of the Kbyte sum end in plain blanks here, with no {7} and {3} for a file column.
// FinishStatistics and ShowRatioWarning both end in the same wait and clear, as the four byte
// strings show.
const char* const kBytesOfKbytesExceeded = R"({4}┌─────────────────────────────────────────────────────────────────────────────┐{nl}
│                                                                             │ $
│     {2}Your Downloads Are  {7} :  1500 {2}Kbyte    Your Uploads Are {7}:   200 {2}Kbyte    {4}│ $
│     {2}Free Amount Of Kbs. {7} :   100 {2}Kbyte    With A Ratio Of  {7}:    20 {2}%        {4}│ $
│                          {7}─────── {2}-                         {7}─────── {2}÷        {4}│ $
│     {2}Relative Download   {7} :  1400 {2}Kbyte    Relative Upload  {7}:  1000 {2}Kbyte    {4}│ $
├─────────────────────────────────────────────────────────────────────────────┤ $
│     {3}Your Downloads Are   {7}:    18 {3}Files    Your Uploads Are {7}:     4 {3}Files    {4}│ $
│     {3}Your Uploads         {7}:     4 {6}X{7} 5     {3} Which Sets It To{7} :    20 {3}Files    {4}│ $
│     {1}You Can Still Dload  {7}:     2 {1}Files    {2}Before You Reach Your Ratio !!    {4}│ $
├─────────────────────────────────────────────────────────────────────────────┤ $
│     {2}Relative download    {7}:  1400 {2}Kbyte                                      {4}│ $
│     {2}Relative upload      {7}:  1000 {2}Kbyte                                      {4}│ $
│                          {7}─────── {2}-                                          {4}│ $
│                           {7}   400 {2}Kbyte                                      {4}│ $
│                           {7}    20 {2}%                                          {4}│ $
│                          {7}─────── {2}÷                                          {4}│ $
│     {6}You Have To Upload   {7}:    80 {2}Kbyte                            {7}[{13} <─┘ {7}]{4}   {4}│ $
│                                                                             │ $
└─────────────────────────────────────────────────────────────────────────────┘ $
{wait}{clear})";

// One caller with what the screen must look like. The name is used for the trace that tells which
// layout failed; stats is a copy of its own, so a test can draw from it freely.
struct LayoutCase {
    const char* name;
    RatioStatistics stats;
    // Compared as a whole, line by line from the top edge to the bottom edge, including the
    // newline after the last row.
    const char* picture;
    // The box's bytes with what takes no column; the layouts in tens differ
    // from their plain forms in the figures only.
    const char* bytes;
};

// For the layouts in tens, the tens fixture is laid over a finished plain caller whose Kbyte ratio
// agrees with it: keeping over keeping, exceeding over exceeding. A null in the last column makes
// the byte test pass over that layout, so a new case without byte markup must put nullptr there.
std::vector<LayoutCase> LayoutCases() {
    return {
        {"BothKept", CallerKeepingBothRatios(), kPictureOfBothKept, kBytesOfBothKept},
        {"FilesExceeded", CallerExceedingTheFileRatio(), kPictureOfFilesExceeded,
         kBytesOfFilesExceeded},
        {"BothExceeded", CallerExceedingBothRatios(), kPictureOfBothExceeded,
         kBytesOfBothExceeded},
        {"KbytesExceeded", CallerExceedingTheKbyteRatio(), kPictureOfKbytesExceeded,
         kBytesOfKbytesExceeded},
        {"BothKeptTens", InTensKeepingTheKbyteRatio(CallerKeepingBothRatios()),
         kPictureOfBothKeptTens, nullptr},
        {"FilesExceededTens", InTensKeepingTheKbyteRatio(CallerExceedingTheFileRatio()),
         kPictureOfFilesExceededTens, nullptr},
        {"BothExceededTens", InTensExceedingTheKbyteRatio(CallerExceedingBothRatios()),
         kPictureOfBothExceededTens, nullptr},
        {"KbytesExceededTens", InTensExceedingTheKbyteRatio(CallerExceedingTheKbyteRatio()),
         kPictureOfKbytesExceededTens, nullptr},
    };
}

// The top edge, the title row and the bottom edge of the title box, which the pictures leave out.
constexpr std::size_t kTitleRows = 3;

TEST(StatisticsBox, EachLayoutShowsItsPicture) {
    for (const LayoutCase& layout : LayoutCases()) {
        SCOPED_TRACE(layout.name);
        MemoryHost host;
        DrawScreen(host, layout.stats);
        EXPECT_EQ(screen_text::Picture(host.Screen(), kTitleRows), layout.picture);
    }
}

TEST(StatisticsBox, EachLayoutPrintsItsColourAndControlBytes) {
    for (const LayoutCase& layout : LayoutCases()) {
        // Must come before the comparison, as a null pointer is no markup to convert. Four of the
        // eight layouts remain.
        if (layout.bytes == nullptr) continue;
        SCOPED_TRACE(layout.name);
        MemoryHost host;
        DrawScreen(host, layout.stats);
        const std::string& screen = host.Screen();
        // The colour byte and the single-line corner together mark the start of the box. The title
        // box has double-line corners, so the first match is the right one.
        const std::size_t boxStart = screen.find("\x04\xDA");
        // Without a match, substr would throw on npos, and the trace would say less about the
        // cause.
        ASSERT_NE(boxStart, std::string::npos);
        // Runs to the end of the output, so the wait and clear at the end are checked along with
        // the rows.
        EXPECT_EQ(screen.substr(boxStart), screen_text::BytesFromMarkup(layout.bytes));
    }
}

// Rows are counted as a terminal of 80 columns would break them, which catches a row one column
// short or long that would shift the rest of the box.
TEST(StatisticsBox, EveryRowIsEightyColumnsWhenItsFiguresFit) {
    for (const LayoutCase& layout : LayoutCases()) {
        SCOPED_TRACE(layout.name);
        MemoryHost host;
        DrawScreen(host, layout.stats);

        const auto rows = SplitIntoScreenRows(host.Screen());
        // Title (3) and top edge, the eight rows from the blank row to the
        // files allowed row, the files left row when the file ratio holds, the
        // divider, the lower block (3) and the six closing rows.
        const std::size_t expectedRows = 4 + 8 + (layout.stats.WithinFileRatio ? 1 : 0) + 1 + 3 + 6;
        // That makes 23 rows when the file ratio is kept and 22 when it is exceeded. The Kbyte
        // ratio does not enter, as both endings take six rows.
        ASSERT_EQ(rows.size(), expectedRows);
        // The three title rows and the top edge of the box: 79 columns, so each needs its newline.
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(rows[i].glyphs.size(), 79u) << "row " << i;
            EXPECT_TRUE(rows[i].endedByNewline) << "row " << i;
        }
        // From here on a row is 79 columns of box and one blank, and the blank fills the 80th
        // column so that the row wraps without a newline. A newline as well would leave an empty
        // row on the screen.
        for (std::size_t i = 4; i < rows.size(); ++i) {
            const std::string& glyphs = rows[i].glyphs;
            // Has to be an assertion that stops the test, because the checks below read columns 78
            // and 79 directly.
            ASSERT_EQ(glyphs.size(), 80u) << "row " << i << ": " << glyphs;
            EXPECT_FALSE(rows[i].endedByNewline) << "row " << i;
            // The left edge may be a plain side, the start of a divider or the bottom corner; the
            // right edge below has the matching three.
            EXPECT_NE(std::string("\xB3\xC3\xC0").find(glyphs[0]), std::string::npos)
                << "row " << i;
            EXPECT_NE(std::string("\xB3\xB4\xD9").find(glyphs[78]), std::string::npos)
                << "row " << i;
            EXPECT_EQ(glyphs[79], ' ') << "row " << i;
        }
        // The bottom edge must be the last row, so the wait and clear that follow may not count as
        // a row of their own.
        EXPECT_EQ(rows.back().glyphs.substr(0, 2), "\xC0\xC4");
    }
}

// A change to one figure that makes it a single digit too wide for its field. The mark has to
// occur in exactly one Print of the changed screen, or the test stops.
struct WideFigureCase {
    const char* name;
    void (*widen)(RatioStatistics&);
    const char* rowMark;  // a text only that row holds
};

// Each figure is one digit over its field: 100 where the ratio has two places after fixed blanks,
// and seven digits where KbOver has six. The marks beginning with the colour byte also show that
// no blank is left before the figure. That literal is in two parts because a hex escape would
// otherwise take in the digits after it.
const WideFigureCase kWideFigures[] = {
    {"RatioPercentOf100InTheFreeAmountRow", [](RatioStatistics& s) { s.RatioPercent = 100; },
     "With A Ratio Of"},
    {"SevenDigitKbOverInTheKbytesOverRowWithFiles", [](RatioStatistics& s) { s.KbOver = 1234567; },
     "\x07" "1234567 \x02Kbyte"},
    {"SevenDigitKbOverInTheKbytesOverRow",
     [](RatioStatistics& s) {
         // Changes the caller from both ratios exceeded to the Kbyte ratio alone, which selects
         // the form of the row without the file column. The other file fields keep their old
         // values.
         s.WithinFileRatio = true;
         s.KbOver = 1234567;
     },
     "\x07" "1234567 \x02Kbyte"},
};

// The patterns are looked for as whole Print arguments and not as parts of the screen text, so a
// row sent out in one piece would fail even though it looks the same to the caller.
TEST(StatisticsBox, ARowOfTwoPatternsGoesOutAsTwoPrints) {
    MemoryHost host;
    ShowStatistics(host, CallerExceedingBothRatios());
    std::vector<std::string> printed;
    for (const testing::Call& print : host.CallsTo("Print")) printed.push_back(print.args.at(0));

    // The second pattern of the Kbyte totals, file totals and files allowed
    // rows and of the relative upload row with files, each printed on its own
    // with its own values.
    const std::vector<std::string> secondPatterns = {
        "Your Uploads Are \x07:   200 \x02Kbyte    \x04\xB3 ",
        "Your Uploads Are \x07:     4 \x03" "Files    \x04\xB3 ",
        "5     \x03 Which Sets It To\x07 :    20 \x03" "Files    \x04\xB3 ",
        "\x07:    20 \x03" "Files    \x04\xB3 ",
    };
    // The literals above are split before "Files" because F is a hex digit and would be read into
    // the escape \x03. "Kbyte" needs no split.
    for (const std::string& pattern : secondPatterns) {
        EXPECT_NE(std::find(printed.begin(), printed.end(), pattern), printed.end()) << pattern;
    }
}

// Figures are neither cut off nor allowed to eat into the blanks around them: the whole row grows
// by one column, and its edge moves right with it.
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
        // Guards the use of widened[0] and shows that the row goes out in a single Print, so its
        // columns can be counted from that one text.
        ASSERT_EQ(widened.size(), 1u);
        EXPECT_EQ(Columns(widened[0]), 81u) << widened[0];
        // The edge and its closing blank are still printed after the wide figure, so the 81st
        // column comes from the figure and not from a lost ending.
        EXPECT_EQ(widened[0].substr(widened[0].size() - 2), "\xB3 ");
    }
}

// The values are set one by one and no longer fit together as a sum, which is fine because the
// screen prints the fields as given. They lie above 2147483647, the largest signed 32-bit value,
// so signed formatting would show 3000000000 as -1294967296 and 4294967295 as -1.
TEST(StatisticsBox, FiguresShowTheirTrueValuesBeyondTheSignedRange) {
    RatioStatistics stats = CallerExceedingBothRatios();
    stats.KbDownloaded = 3000000000u;
    stats.UploadUnits = 4294967295u;
    // The largest unsigned 16-bit value, which would come out as -1 if it were taken as a signed
    // one. With five digits it still fits its field, so one blank stays before it.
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

    // The blanks before the figures tell fixed text from padding, which short figures hide: the
    // files downloaded in the lower block keep three blanks after the colon, and the files allowed
    // keep one, although 30 and 20 line up in the pictures. Values used more than once are told
    // apart by the text and colour bytes around them.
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
    // Looks for a minus directly before a digit. The minus signs of the sums are followed by
    // blanks and do not count. The bound is written as i + 1 so that it does not wrap around on an
    // empty screen.
    for (std::size_t i = 0; i + 1 < screen.size(); ++i) {
        EXPECT_FALSE(screen[i] == '-' && screen[i + 1] >= '0' && screen[i + 1] <= '9')
            << "a figure shown as negative at byte " << i;
    }
}

}  // namespace
}  // namespace tolvane
