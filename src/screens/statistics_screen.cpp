#include "screens/statistics_screen.h"

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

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

std::string Blanks(std::size_t count) { return std::string(count, ' '); }

std::string Bars(std::size_t count) { return std::string(count, '\xC4'); }

// Column 1 of a box row and the blanks that follow it.
std::string LeftEdge(std::size_t blanks) { return "\xB3" + Blanks(blanks); }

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
    PrintRow(host, "\xC9" + std::string(77, '\xCD') + "\xBB\n");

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
    PrintRow(host, "V3.00" + Blanks(7));
    PrintNotice(host);
    host.Print("  \xBA\n");

    PrintRow(host, "\xC8" + std::string(77, '\xCD') + "\xBC\n");
}

// Rows S1 to S6: the Kbyte figures.
void ShowKbyteRows(HostServices& host, const RatioStatistics& stats) {
    const bool tens = stats.TensMode;
    PrintRow(host, "\x04\xDA" + Bars(77) + "\xBF\n");
    PrintRow(host, LeftEdge(77) + "\xB3 ");

    PrintRow(host, LeftEdge(5) + "\x02Your Downloads Are  \x07 :%6li \x02Kbyte    ",
             Figure(stats.KbDownloaded));
    PrintRow(host,
             std::string("Your Uploads Are \x07:") + UploadSideField(tens, "%6li") +
                 " \x02Kbyte    \x04\xB3 ",
             Figure(stats.UploadUnits));

    PrintRow(host,
             LeftEdge(5) + "\x02" "Free Amount Of Kbs. \x07 :%6d \x02Kbyte    With A Ratio Of  "
                 "\x07:    %2d \x02%%" + Blanks(8) + "\x04\xB3 ",
             int{stats.FreeDownloadKb}, int{stats.RatioPercent});

    PrintRow(host, LeftEdge(26) + "\x07" + Bars(7) + " \x02-" + Blanks(25) + "\x07" + Bars(7) +
                       " \x02\xF6" + Blanks(8) + "\x04\xB3 ");

    PrintRow(host,
             LeftEdge(5) + "\x02Relative Download   \x07 :%6li \x02Kbyte    Relative Upload  "
                 "\x07:" + UploadSideField(tens, "%6li") + " \x02Kbyte    \x04\xB3 ",
             Figure(stats.RelativeDownload), Figure(stats.RelativeUpload));

    PrintRow(host, "\xC3" + Bars(77) + "\xB4 ");
}

// Rows S8 to S11: the file figures.
void ShowFileRows(HostServices& host, const RatioStatistics& stats) {
    PrintRow(host, LeftEdge(5) + "\x03Your Downloads Are   \x07:%6li \x03" "Files    ",
             Figure(stats.NumDownloads));
    PrintRow(host, "Your Uploads Are \x07:%6li \x03" "Files    \x04\xB3 ", Figure(stats.NumUploads));

    PrintRow(host, LeftEdge(5) + "\x03Your Uploads" + Blanks(9) + "\x07:   %3li \x06X\x07 ",
             Figure(stats.NumUploads));
    PrintRow(host, "%-3li   \x03 Which Sets It To\x07 :   %3li \x03" "Files    \x04\xB3 ",
             Figure(stats.FileRatio), Figure(stats.FilesAllowed));

    if (stats.WithinFileRatio) {
        PrintRow(host,
                 LeftEdge(5) + "\x01You Can Still Dload  \x07:%6li \x01" "Files    \x02"
                     "Before You Reach Your Ratio !!    \x04\xB3 ",
                 Figure(stats.FilesLeft));
    }

    PrintRow(host, "\xC3" + Bars(77) + "\xB4 ");
}

// The relative download and upload once more, over a rule row: with a file
// column (L1 to L3) when the file ratio is exceeded, without (M1 to M3) when
// it is kept.
void ShowLowerBlock(HostServices& host, const RatioStatistics& stats) {
    const std::string relativeUpload = LeftEdge(5) + "\x02Relative upload" + Blanks(6) + "\x07:" +
                                       UploadSideField(stats.TensMode, "%6li") + " \x02Kbyte";
    if (!stats.WithinFileRatio) {
        PrintRow(host,
                 LeftEdge(5) + "\x02Relative download    \x07:%6li \x02Kbyte" + Blanks(21) +
                     "\x07:   %3li \x03" "Files    \x04\xB3 ",
                 Figure(stats.RelativeDownload), Figure(stats.NumDownloads));
        PrintRow(host, relativeUpload + Blanks(21), Figure(stats.RelativeUpload));
        PrintRow(host, "\x07: %5li \x03" "Files    \x04\xB3 ", Figure(stats.FilesAllowed));
        PrintRow(host, LeftEdge(26) + "\x07" + Bars(7) + " \x02-" + Blanks(25) + "\x07" +
                           Bars(7) + " \x03-" + Blanks(8) + "\x04\xB3 ");
    } else {
        PrintRow(host,
                 LeftEdge(5) + "\x02Relative download    \x07:%6li \x02Kbyte" + Blanks(38) +
                     "\x04\xB3 ",
                 Figure(stats.RelativeDownload));
        PrintRow(host, relativeUpload + Blanks(38) + "\x04\xB3 ", Figure(stats.RelativeUpload));
        PrintRow(host, LeftEdge(26) + "\x07" + Bars(7) + " \x02-" + Blanks(42) + "\x04\xB3 ");
    }
}

// The bottom edge waits for Enter, then clears the screen.
void PrintBottomEdge(HostServices& host) {
    PrintRow(host, "\xC0" + Bars(77) + "\xD9 \x09\x0C");
}

void ShowWarningWithFiles(HostServices& host, const RatioStatistics& stats) {
    const bool tens = stats.TensMode;
    PrintRow(host,
             LeftEdge(27) + "\x07" + UploadSideField(tens, "%6li") + " \x02Kbyte" + Blanks(21) +
                 "\x07  %5li \x03" "Files" + Blanks(4) + "\x04\xB3 ",
             Figure(stats.KbOver), Figure(stats.FilesOver));
    PrintRow(host,
             LeftEdge(27) + "\x07%6d \x02%%" + Blanks(28) + "\x07 %3li \x03%%" + Blanks(8) +
                 "\x04\xB3 ",
             int{stats.RatioPercent}, Figure(stats.FileRatioPercent));
    PrintRow(host, LeftEdge(26) + "\x07" + Bars(7) + " \x02\xF6" + Blanks(25) + "\x07" + Bars(7) +
                       " \x03\xF6" + Blanks(8) + "\x04\xB3 ");
    PrintRow(host,
             LeftEdge(5) + "\x06You Have To Upload   \x07:" + UploadSideField(tens, "%6li") +
                 " \x02Kbyte" + Blanks(4) + "\x06" "And A Total Of   \x07: %5li\x03 Files" +
                 Blanks(4) + "\x04\xB3 ",
             Figure(stats.KbToUpload), Figure(stats.FilesToUpload));
}

void ShowWarningKbyteOnly(HostServices& host, const RatioStatistics& stats) {
    const bool tens = stats.TensMode;
    PrintRow(host,
             LeftEdge(27) + "\x07" + UploadSideField(tens, "%6ld") + " \x02Kbyte" + Blanks(38) +
                 "\x04\xB3 ",
             Figure(stats.KbOver));
    PrintRow(host, LeftEdge(27) + "\x07%6d \x02%%" + Blanks(42) + "\x04\xB3 ",
             int{stats.RatioPercent});
    PrintRow(host, LeftEdge(26) + "\x07" + Bars(7) + " \x02\xF6" + Blanks(42) + "\x04\xB3 ");
    PrintRow(host,
             LeftEdge(5) + "\x06You Have To Upload   \x07:" + UploadSideField(tens, "%6li") +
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
    const std::string allowance = LeftEdge(5) + "\x06So You Can Download  \x07:" +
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
    PrintRow(host, LeftEdge(77) + "\xB3 ");
    PrintRow(host, LeftEdge(77) + "\xB3 ");
    PrintRow(host, LeftEdge(66) + "\x07[\x13 <\xC4\xD9 \x07]\x04    \xB3 ");
    PrintRow(host, LeftEdge(77) + "\xB3 ");
    PrintBottomEdge(host);
}

WarningState ShowRatioWarning(HostServices& host, const RatioStatistics& stats) {
    if (!stats.WithinFileRatio) {
        ShowWarningWithFiles(host, stats);
    } else {
        ShowWarningKbyteOnly(host, stats);
    }
    PrintRow(host, LeftEdge(77) + "\xB3 ");
    PrintBottomEdge(host);

    // Read only now: the caller has read the box and pressed Enter.
    WarningState state;
    state.MinutesLeftAtWarning = host.MinutesLeft();
    state.WarningShown = true;
    return state;
}

}  // namespace tolvane
