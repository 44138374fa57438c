#include "host/terminal/screen.h"

#include <algorithm>
#include <array>

#include "host/base/cp437.h"

namespace tolvane::host::terminal {
namespace {

constexpr unsigned char kWaitForEnter = 0x09;
constexpr unsigned char kNewLine = 0x0A;
constexpr unsigned char kClearScreen = 0x0C;
constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kDisplayCode = 0x13;

// The colours that the code bytes 0x01 to 0x07 select, as PC attributes on
// black: bright tones, so that every code reads well on a dark terminal.
constexpr std::array<std::uint8_t, 8> kCodeColors = {
    kDefaultAttribute,
    0x0C,  // 0x01 light red
    0x0A,  // 0x02 light green
    0x0B,  // 0x03 light cyan
    0x09,  // 0x04 light blue
    0x0D,  // 0x05 light magenta
    0x0E,  // 0x06 yellow
    0x0F,  // 0x07 bright white
};

// Printable ASCII is its own glyph in every mode, and no code byte is among it.
bool IsPrintableAscii(char c) { return c >= 0x20 && c < 0x7F; }

// PC colour numbers (blue = 1, red = 4) to ANSI ones (red = 1, blue = 4).
constexpr std::array<int, 8> kPcToAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

std::string AnsiColorSequence(std::uint8_t attribute) {
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    const int foregroundCode = (foreground & 0x08) ? 90 + kPcToAnsi[foreground & 0x07]
                                                   : 30 + kPcToAnsi[foreground];
    std::string sequence = "\x1b[0;" + std::to_string(foregroundCode) + ";" +
                           std::to_string(40 + kPcToAnsi[background]);
    if (attribute & 0x80) sequence += ";5";
    return sequence + "m";
}

std::string BbsColorSequence(std::uint8_t attribute) {
    std::string sequence = "\x1b[0;";
    if (attribute & 0x08) sequence += "1;";
    sequence += std::to_string(30 + kPcToAnsi[attribute & 0x07]) + ";" +
                std::to_string(40 + kPcToAnsi[(attribute >> 4) & 0x07]);
    if (attribute & 0x80) sequence += ";5";
    return sequence + "m";
}

Screen::Screen(ScreenMode mode, WriteFn write, WaitFn waitForEnter)
    : mode_(mode), write_(std::move(write)), waitForEnter_(std::move(waitForEnter)) {}

void Screen::Print(std::string_view text) {
    if (mode_ == ScreenMode::kRaw) {
        // The caller must see what came before a 0x09 while waiting, and
        // nothing that comes after it (a clear screen, often).
        while (waitForEnter_ && !text.empty()) {
            const std::size_t wait = text.find(static_cast<char>(kWaitForEnter));
            if (wait == std::string_view::npos) break;
            write_(text.substr(0, wait + 1));
            waitForEnter_();
            text.remove_prefix(wait + 1);
        }
        write_(text);
        return;
    }
    while (!text.empty()) {
        const std::size_t printable =
            static_cast<std::size_t>(std::find_if_not(text.begin(), text.end(), IsPrintableAscii) - text.begin());
        if (printable == 0) {
            ShowByte(static_cast<unsigned char>(text.front()));
            text.remove_prefix(1);
            continue;
        }
        ShowPrintable(text.substr(0, printable));
        text.remove_prefix(printable);
    }
    Flush();
}

// The glyphs of a run of printable ASCII, as ShowGlyph shows each of them,
// a line's worth at a time: most of what a caller is shown is such text.
void Screen::ShowPrintable(std::string_view run) {
    waitSkipped_ = false;
    onFreshPage_ = false;
    while (!run.empty()) {
        const std::size_t fits = std::min(run.size(), static_cast<std::size_t>(kScreenColumns - column_));
        Emit(run.substr(0, fits));
        column_ += static_cast<int>(fits);
        run.remove_prefix(fits);
        if (column_ == kScreenColumns) {
            if (mode_ != ScreenMode::kBbs) Emit("\n");
            column_ = 0;
        }
    }
}

void Screen::PutChar(char character) { Print(std::string_view(&character, 1)); }

void Screen::SetColor(std::uint8_t attribute) {
    ChangeAttribute(attribute);
    Flush();
}

void Screen::ResetColor() {
    if (mode_ == ScreenMode::kAnsi || mode_ == ScreenMode::kBbs) Emit("\x1b[0m");
    attribute_ = kDefaultAttribute;
    Flush();
}

void Screen::Finish() {
    if (mode_ == ScreenMode::kRaw) return;
    if ((mode_ == ScreenMode::kAnsi || mode_ == ScreenMode::kBbs) && attribute_ != kDefaultAttribute)
        Emit("\x1b[0m");
    attribute_ = kDefaultAttribute;
    if (column_ != 0) Emit(mode_ == ScreenMode::kBbs ? "\r\n" : "\n");
    column_ = 0;
    Flush();
}

void Screen::ShowByte(unsigned char byte) {
    if (byte >= 0x01 && byte <= 0x07) {
        ChangeAttribute(kCodeColors[byte]);
        return;
    }
    switch (byte) {
    case kWaitForEnter:
        if (waitForEnter_) {
            Flush();
            waitForEnter_();
        } else {
            waitSkipped_ = keepPages_ && (mode_ == ScreenMode::kAnsi || mode_ == ScreenMode::kPlain);
        }
        return;
    case kNewLine:
        Emit(mode_ == ScreenMode::kBbs ? "\r\n" : "\n");
        column_ = 0;
        return;
    case kCarriageReturn:
        Emit("\r");
        column_ = 0;
        return;
    case kClearScreen:
        if (waitSkipped_) StartPageBelow();
        else if (mode_ == ScreenMode::kAnsi) Emit("\x1b[H\x1b[2J");
        else if (mode_ == ScreenMode::kBbs) Emit("\x1b[2J\x1b[H");
        else if (column_ != 0) Emit("\n");
        column_ = 0;
        return;
    case kDisplayCode:
        return;
    default:
        ShowGlyph(byte);
    }
}

// One blank line between the pages; a second clear screen on the fresh
// page adds none.
void Screen::StartPageBelow() {
    if (column_ != 0) Emit("\n");
    if (!onFreshPage_) Emit("\n");
    column_ = 0;
    onFreshPage_ = true;
}

void Screen::ShowGlyph(unsigned char byte) {
    waitSkipped_ = false;
    onFreshPage_ = false;
    if (mode_ == ScreenMode::kBbs) {
        // The BBS terminal draws the byte itself and wraps at its own 80th column.
        const char glyph = static_cast<char>(byte);
        Emit(std::string_view(&glyph, 1));
        if (++column_ == kScreenColumns) column_ = 0;
        return;
    }
    Emit(base::ScreenGlyph(byte));
    if (++column_ == kScreenColumns) {
        Emit("\n");
        column_ = 0;
    }
}

void Screen::Emit(std::string_view bytes) { pending_.append(bytes); }

void Screen::Flush() {
    if (pending_.empty()) return;
    write_(pending_);
    pending_.clear();
}

void Screen::ChangeAttribute(std::uint8_t attribute) {
    if (attribute == attribute_) return;
    attribute_ = attribute;
    if (mode_ == ScreenMode::kAnsi) Emit(AnsiColorSequence(attribute));
    if (mode_ == ScreenMode::kBbs) Emit(BbsColorSequence(attribute));
}

}  // namespace tolvane::host::terminal
