// The caller's screen, played on the sysop's terminal.
//
// The module draws for an 80-column screen that wraps: after the 80th column
// the cursor goes to the start of the next line. The renderer keeps that
// column count itself, so the rows come out the same on a terminal of any
// width. Code bytes in the text choose colours, wait for Enter and clear the
// screen; the renderer turns them into what the chosen mode shows. In bbs
// mode the caller's own terminal keeps the columns and wraps by itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tolvane::host::terminal {

enum class ScreenMode {
    kAnsi,   // CP437 glyphs as UTF-8, colours and clear screen as ANSI sequences
    kPlain,  // CP437 glyphs as UTF-8, no escape sequence at all
    kRaw,    // the module's bytes exactly as printed
    kBbs,    // CP437 bytes for a BBS terminal, colours and clear screen as ANSI-BBS sequences
};

inline constexpr int kScreenColumns = 80;
inline constexpr std::uint8_t kDefaultAttribute = 0x07;  // light grey on black

// Where the caller's screen goes: the terminal, and a picture of it.
class ScreenOutput {
public:
    virtual ~ScreenOutput() = default;
    virtual void Print(std::string_view text) = 0;
    virtual void PutChar(char character) = 0;
    // A PC text attribute: bits 0-3 foreground, 4-6 background, 7 blink.
    virtual void SetColor(std::uint8_t attribute) = 0;
    // Back to the default colour.
    virtual void ResetColor() = 0;
};

class Screen : public ScreenOutput {
public:
    using WriteFn = std::function<void(std::string_view)>;
    using WaitFn = std::function<void()>;

    // `write` receives the terminal bytes; `waitForEnter`, when set, is called
    // at each 0x09 (leave it empty where nobody can press Enter).
    Screen(ScreenMode mode, WriteFn write, WaitFn waitForEnter = {});

    void Print(std::string_view text) override;
    void PutChar(char character) override;
    void SetColor(std::uint8_t attribute) override;
    void ResetColor() override;
    // Leaves the terminal in its own colour on a fresh line (not in raw mode).
    void Finish();
    // For --no-pause: nobody presses Enter, so a clear screen right after a
    // skipped wait would wipe at once what the caller was meant to read.
    // Such a clear screen starts a fresh page below instead, on the sysop's
    // terminal (ansi and plain); raw and bbs keep the module's stream whole.
    void KeepPagesOverSkippedWaits() { keepPages_ = true; }
    // The attribute that later text is shown in.
    std::uint8_t Attribute() const { return attribute_; }

private:
    void ShowByte(unsigned char byte);
    void ShowGlyph(unsigned char byte);
    void ShowPrintable(std::string_view run);
    void ChangeAttribute(std::uint8_t attribute);
    void StartPageBelow();
    // The bytes of one call are gathered and handed to `write` at once, so
    // that a page costs a few writes instead of one for each glyph.
    void Emit(std::string_view bytes);
    void Flush();

    ScreenMode mode_;
    WriteFn write_;
    WaitFn waitForEnter_;
    std::string pending_;
    bool keepPages_ = false;
    bool waitSkipped_ = false;  // no glyph shown since a skipped wait
    bool onFreshPage_ = false;  // no glyph shown since StartPageBelow
    int column_ = 0;
    std::uint8_t attribute_ = kDefaultAttribute;
};

// The ANSI SGR sequence that shows a PC text attribute.
std::string AnsiColorSequence(std::uint8_t attribute);

// The same attribute as a BBS terminal takes it: the eight colours 30-37
// and 40-47, a bright foreground as bold (1), blink as 5.
std::string BbsColorSequence(std::uint8_t attribute);

}  // namespace tolvane::host::terminal
