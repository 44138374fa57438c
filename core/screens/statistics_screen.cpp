#include "core/screens/statistics_screen.h"

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "core/services/module_version.h"

namespace tolvane {
namespace {

constexpr std::uint8_t kBlueOnGrey = 0x71;
constexpr std::uint8_t kRedOnGrey = 0x74;
constexpr std::uint8_t kWhiteOnGrey = 0x7F;

// The notice of the title row, kept scrambled so that it cannot be found or
// patched as plain text in the module. Each byte is the character XOR kNoticeKey.
constexpr std::uint8_t kNoticeKey = 0x5A;
constexpr std::array<std::uint8_t, 14> kScrambledNotice = {
    0x1E, 0x35, 0x2D, 0x34, 0x36, 0x35, 0x3B, 0x3E, 0x7A, 0x08, 0x3B, 0x2E, 0x33, 0x35};

// Every box row is 80 columns: its left edge, these inner columns, its right
// edge and one blank, so that the 80-column screen wraps to the next row.
constexpr std::size_t kInnerColumns = 77;
// Inner columns before a row's label, before the rule under a row's figures,
// before a figure standing alone under that rule, and before the Enter prompt.
constexpr std::size_t kLabelColumn = 5;
constexpr std::size_t kRuleColumn = 26;
constexpr std::size_t kFigureColumn = 27;
constexpr std::size_t kPromptColumn = 66;

std::string Blanks(std::size_t count) { return std::string(count, ' '); }

std::string Bars(std::size_t count) { return std::string(count, '\xC4'); }

// Rows are built by appending only: GCC 12 at -O3 misjudges a text put in
// front of a temporary string as an overlapping copy.
std::string FullWidth(const char* lead, char left, char fill, char right, const char* tail) {
    std::string row = lead;
    row += left;
    row.append(kInnerColumns, fill);
    row += right;
    row += tail;
    return row;
}

// Column 1 of a box row and the blanks that follow it.
std::string LeftEdge(std::size_t blanks) {
    std::string edge = "\xB3";
    edge.append(blanks, ' ');
    return edge;
}

// A figure on the upload side of the Kbyte ratio counts tens of Kbytes in
// TensMode; it is then shown in five columns followed by a literal 0.
const char* UploadSideField(bool tensMode, const char* plainField) {
    return tensMode ? "%5li0" : plainField;
}

// The figures are 32-bit unsigned; passed as a long that holds every one of
// them, they keep their true value under the signed conversions of the rows.
static_assert(sizeof(long) > sizeof(std::uint32_t), "a long must hold every 32-bit figure");
long Figure(std::uint32_t value) { return static_cast<long>(value); }

void PrintPattern(HostServices& host, const char* pattern, ...) {
    std::va_list values;
    va_start(values, pattern);
    host.PrintV(pattern, values);
    va_end(values);
}

// The rows are put together at run time, so the compiler cannot check their
// conversions against the values; only the two types the rows' conversions
// take are let through ("%li" long, "%d" int).
template <typename... Values>
void PrintRow(HostServices& host, const std::string& pattern, Values... values) {
    static_assert(((std::is_same_v<Values, long> || std::is_same_v<Values, int>) && ...),
                  "row values are passed as long or int");
    PrintPattern(host, pattern.c_str(), values...);
}

void PrintNotice(HostServices& host) {
    for (std::uint8_t scrambled : kScrambledNotice) {
        host.PutChar(static_cast<char>(scrambled ^ kNoticeKey));
    }
}

void ShowTitleBox(HostServices& host) {
    host.PrepareScreen(1, 1);
    host.Print("\x0C");
    host.PrepareScreen(1, 1);
    host.SetColor(kBlueOnGrey);
    PrintRow(host, FullWidth("", '\xC9', '\xCD', '\xBB', "\n"));

    host.Print("\xBA  ");
    host.SetColor(kRedOnGrey);
    host.Print("J");
    host.SetColor(kWhiteOnGrey);
    host.Print("x");
    host.SetColor(kBlueOnGrey);
    host.Print("V  ");
    PrintRow(host, Blanks(34));
    host.SetColor(kRedOnGrey);
    host.Print("TOLVANE ");
    host.SetColor(kBlueOnGrey);
    std::string version(kModuleVersion);
    version.append(7, ' ');
    PrintRow(host, version);
    PrintNotice(host);
    host.Print("  \xBA\n");

    PrintRow(host, FullWidth("", '\xC8', '\xCD', '\xBC', "\n"));
}

// The statistics box, top to bottom, by the names its rows go by here:
//
//   top edge
//   blank row
//   Kbyte totals row      Your Downloads Are : 500 Kbyte  Your Uploads Are : 200 Kbyte
//   free amount row       Free Amount Of Kbs. : 100 Kbyte  With A Ratio Of : 20 %
//   Kbyte rule row        the rules under those figures, with "-" and the division sign
//   relative figures row  Relative Download : 400 Kbyte  Relative Upload : 1000 Kbyte
//   divider
//   file totals row       Your Downloads Are : 18 Files  Your Uploads Are : 4 Files
//   files allowed row     Your Uploads : 4 X 5  Which Sets It To : 20 Files
//   files left row        You Can Still Dload : 2 Files ... (only while the file ratio holds)
//   divider
//   lower block           relative download row, relative upload row, rule row; with a
//                         file column when the file ratio is exceeded
//   then either the closing rows of FinishStatistics (the allowance row, blank rows, the
//   Enter prompt row and the bottom edge) or those of ShowRatioWarning (the Kbytes over
//   row, the ratio row, the division rule row, the upload row, a blank row and the bottom
//   edge), each with a file column when the file ratio is exceeded.

// The top edge down to the relative figures row and the divider under it.
void ShowKbyteRows(HostServices& host, const RatioStatistics& stats) {
    const bool tens = stats.TensMode;
    PrintRow(host, FullWidth("\x04", '\xDA', '\xC4', '\xBF', "\n"));
    PrintRow(host, LeftEdge(kInnerColumns) + "\xB3 ");

    PrintRow(host, LeftEdge(kLabelColumn) + "\x02Your Downloads Are  \x07 :%6li \x02Kbyte    ",
             Figure(stats.KbDownloaded));
    PrintRow(host,
             std::string("Your Uploads Are \x07:") + UploadSideField(tens, "%6li") +
                 " \x02Kbyte    \x04\xB3 ",
             Figure(stats.UploadUnits));

    PrintRow(host,
             LeftEdge(kLabelColumn) + "\x02" "Free Amount Of Kbs. \x07 :%6d \x02Kbyte    With A Ratio Of  "
                 "\x07:    %2d \x02%%" + Blanks(8) + "\x04\xB3 ",
             int{stats.FreeDownloadKb}, int{stats.RatioPercent});

    PrintRow(host, LeftEdge(kRuleColumn) + "\x07" + Bars(7) + " \x02-" + Blanks(25) + "\x07" + Bars(7) +
                       " \x02\xF6" + Blanks(8) + "\x04\xB3 ");

    PrintRow(host,
             LeftEdge(kLabelColumn) + "\x02Relative Download   \x07 :%6li \x02Kbyte    Relative Upload  "
                 "\x07:" + UploadSideField(tens, "%6li") + " \x02Kbyte    \x04\xB3 ",
             Figure(stats.RelativeDownload), Figure(stats.RelativeUpload));

    PrintRow(host, FullWidth("", '\xC3', '\xC4', '\xB4', " "));
}

// The file totals row down to the divider above the lower block.
void ShowFileRows(HostServices& host, const RatioStatistics& stats) {
    PrintRow(host, LeftEdge(kLabelColumn) + "\x03Your Downloads Are   \x07:%6li \x03" "Files    ",
             Figure(stats.NumDownloads));
    PrintRow(host, "Your Uploads Are \x07:%6li \x03" "Files    \x04\xB3 ", Figure(stats.NumUploads));

    PrintRow(host, LeftEdge(kLabelColumn) + "\x03Your Uploads" + Blanks(9) + "\x07:   %3li \x06X\x07 ",
             Figure(stats.NumUploads));
    PrintRow(host, "%-3li   \x03 Which Sets It To\x07 :   %3li \x03" "Files    \x04\xB3 ",
             Figure(stats.FileRatio), Figure(stats.FilesAllowed));

    if (stats.WithinFileRatio) {
        PrintRow(host,
                 LeftEdge(kLabelColumn) + "\x01You Can Still Dload  \x07:%6li \x01" "Files    \x02"
                     "Before You Reach Your Ratio !!    \x04\xB3 ",
                 Figure(stats.FilesLeft));
    }

    PrintRow(host, FullWidth("", '\xC3', '\xC4', '\xB4', " "));
}

// The lower block: the relative download and upload once more, over a rule
// row, with a file column only when the file ratio is exceeded.
void ShowLowerBlock(HostServices& host, const RatioStatistics& stats) {
    const std::string relativeUpload = LeftEdge(kLabelColumn) + "\x02Relative upload" + Blanks(6) + "\x07:" +
                                       UploadSideField(stats.TensMode, "%6li") + " \x02Kbyte";
    if (!stats.WithinFileRatio) {
        PrintRow(host,
                 LeftEdge(kLabelColumn) + "\x02Relative download    \x07:%6li \x02Kbyte" + Blanks(21) +
                     "\x07:   %3li \x03" "Files    \x04\xB3 ",
                 Figure(stats.RelativeDownload), Figure(stats.NumDownloads));
        PrintRow(host, relativeUpload + Blanks(21), Figure(stats.RelativeUpload));
        PrintRow(host, "\x07: %5li \x03" "Files    \x04\xB3 ", Figure(stats.FilesAllowed));
        PrintRow(host, LeftEdge(kRuleColumn) + "\x07" + Bars(7) + " \x02-" + Blanks(25) + "\x07" +
                           Bars(7) + " \x03-" + Blanks(8) + "\x04\xB3 ");
    } else {
        PrintRow(host,
                 LeftEdge(kLabelColumn) + "\x02Relative download    \x07:%6li \x02Kbyte" + Blanks(38) +
                     "\x04\xB3 ",
                 Figure(stats.RelativeDownload));
        PrintRow(host, relativeUpload + Blanks(38) + "\x04\xB3 ", Figure(stats.RelativeUpload));
        PrintRow(host, LeftEdge(kRuleColumn) + "\x07" + Bars(7) + " \x02-" + Blanks(42) + "\x04\xB3 ");
    }
}

// The bottom edge waits for Enter, then clears the screen.
void PrintBottomEdge(HostServices& host) {
    PrintRow(host, FullWidth("", '\xC0', '\xC4', '\xD9', " \x09\x0C"));
}

void ShowWarningWithFiles(HostServices& host, const RatioStatistics& stats) {
    const bool tens = stats.TensMode;
    PrintRow(host,
             LeftEdge(kFigureColumn) + "\x07" + UploadSideField(tens, "%6li") + " \x02Kbyte" + Blanks(21) +
                 "\x07  %5li \x03" "Files" + Blanks(4) + "\x04\xB3 ",
             Figure(stats.KbOver), Figure(stats.FilesOver));
    PrintRow(host,
             LeftEdge(kFigureColumn) + "\x07%6d \x02%%" + Blanks(28) + "\x07 %3li \x03%%" + Blanks(8) +
                 "\x04\xB3 ",
             int{stats.RatioPercent}, Figure(stats.FileRatioPercent));
    PrintRow(host, LeftEdge(kRuleColumn) + "\x07" + Bars(7) + " \x02\xF6" + Blanks(25) + "\x07" + Bars(7) +
                       " \x03\xF6" + Blanks(8) + "\x04\xB3 ");
    PrintRow(host,
             LeftEdge(kLabelColumn) + "\x06You Have To Upload   \x07:" + UploadSideField(tens, "%6li") +
                 " \x02Kbyte" + Blanks(4) + "\x06" "And A Total Of   \x07: %5li\x03 Files" +
                 Blanks(4) + "\x04\xB3 ",
             Figure(stats.KbToUpload), Figure(stats.FilesToUpload));
}

void ShowWarningKbyteOnly(HostServices& host, const RatioStatistics& stats) {
    const bool tens = stats.TensMode;
    PrintRow(host,
             LeftEdge(kFigureColumn) + "\x07" + UploadSideField(tens, "%6ld") + " \x02Kbyte" + Blanks(38) +
                 "\x04\xB3 ",
             Figure(stats.KbOver));
    PrintRow(host, LeftEdge(kFigureColumn) + "\x07%6d \x02%%" + Blanks(42) + "\x04\xB3 ",
             int{stats.RatioPercent});
    PrintRow(host, LeftEdge(kRuleColumn) + "\x07" + Bars(7) + " \x02\xF6" + Blanks(42) + "\x04\xB3 ");
    PrintRow(host,
             LeftEdge(kLabelColumn) + "\x06You Have To Upload   \x07:" + UploadSideField(tens, "%6li") +
                 " \x02Kbyte" + Blanks(28) + "\x07[\x13 <\xC4\xD9 \x07]\x04   \x04\xB3 ",
             Figure(stats.KbToUpload));
}

}  // namespace

void ShowStatistics(HostServices& host, const RatioStatistics& stats) {
    ShowTitleBox(host);
    ShowKbyteRows(host, stats);
    ShowFileRows(host, stats);
    ShowLowerBlock(host, stats);
}

void FinishStatistics(HostServices& host, const RatioStatistics& stats) {
    const std::string allowance = LeftEdge(kLabelColumn) + "\x06So You Can Download  \x07:" +
                                  UploadSideField(stats.TensMode, "%6li") + " \x02Kbyte";
    if (stats.WithinFileRatio) {
        PrintRow(host,
                 allowance + " \x06 Before You Reach Your Ratio" + Blanks(9) + "\x04\xB3 ",
                 Figure(stats.KbLeft));
    } else {
        PrintRow(host, allowance + "    ", Figure(stats.KbLeft));
        PrintRow(host, "\x06" "But Must Upload\x07  : %5li \x03" "Files    \x04\xB3 ",
                 Figure(stats.FilesToUpload));
    }
    PrintRow(host, LeftEdge(kInnerColumns) + "\xB3 ");
    PrintRow(host, LeftEdge(kInnerColumns) + "\xB3 ");
    PrintRow(host, LeftEdge(kPromptColumn) + "\x07[\x13 <\xC4\xD9 \x07]\x04    \xB3 ");
    PrintRow(host, LeftEdge(kInnerColumns) + "\xB3 ");
    PrintBottomEdge(host);
}

WarningState ShowRatioWarning(HostServices& host, const RatioStatistics& stats) {
    if (!stats.WithinFileRatio) {
        ShowWarningWithFiles(host, stats);
    } else {
        ShowWarningKbyteOnly(host, stats);
    }
    PrintRow(host, LeftEdge(kInnerColumns) + "\xB3 ");
    PrintBottomEdge(host);

    // Read only now: the caller has read the box and pressed Enter.
    WarningState state;
    state.MinutesLeftAtWarning = host.MinutesLeft();
    state.WarningShown = true;
    return state;
}

}  // namespace tolvane
