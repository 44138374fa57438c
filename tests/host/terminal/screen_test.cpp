// The caller's 80-column screen on the terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/terminal/enter_key.h"
#include "host/terminal/screen.h"

namespace {

using tolvane::host::terminal::Screen;
using tolvane::host::terminal::ScreenMode;

// Stands in for the caller's terminal, so that a Screen's output can be compared byte by byte in
// each mode. Make hands the Screen two callbacks that point back into this object: one appends
// what is shown to bytes, the other counts a wait and notes how much had been shown by then. The
// object must therefore outlive its Screen and stay at the same address. The tests drive the
// Screen with Print, PutChar and SetColor and then compare the collected bytes; the Enter key
// behind a real wait is tested by itself, on a string as input.
struct Terminal {
    std::string bytes;
    int waits = 0;
    std::vector<std::size_t> waitedAfter;  // how many bytes were shown at each wait

    Screen Make(ScreenMode mode, bool canWait = true) {
        // Left empty when canWait is false, which is how a Screen is told that nobody can press a
        // key.
        Screen::WaitFn wait;
        if (canWait) wait = [this] {
            ++waits;
            waitedAfter.push_back(bytes.size());
        };
        return Screen(mode, [this](std::string_view b) { bytes.append(b); }, wait);
    }
};

// Columns are counted in characters shown, not in bytes: 0xB3 becomes a three-byte UTF-8 sign but
// takes one column. In the colour case 40 x and 41 y make 81 columns, so only the last y moves
// down, while 0x04, 0x13 and 0x07 count for nothing.
TEST(Screen, WrapsAfterColumnEightyWhateverTheTerminal) {
    const struct {
        const char* what;
        std::string printed;
        std::string shown;
    } cases[] = {
        {"a full row goes on at the next line", std::string(85, 'A'),
         std::string(80, 'A') + "\n" + std::string(5, 'A') + "\n"},
        {"79 columns and a line feed is one line", std::string(79, 'B') + "\nC", std::string(79, 'B') + "\nC\n"},
        {"colour codes and 0x13 take no column", "\x04" + std::string(40, 'x') + "\x13\x07" + std::string(41, 'y'),
         std::string(40, 'x') + std::string(40, 'y') + "\ny\n"},
        {"two box rows of 80 columns", "\xB3" + std::string(78, ' ') + " " + "\xC0" + std::string(79, '\xC4'),
         "│" + std::string(79, ' ') + "\n└" + [] { std::string s; for (int i = 0; i < 79; ++i) s += "─"; return s; }() + "\n"},
        {"a carriage return starts the row again", "abc\rde", "abc\rde\n"},
    };
    for (const auto& c : cases) {
        Terminal terminal;
        Screen screen = terminal.Make(ScreenMode::kPlain);
        screen.Print(c.printed);
        // Finish ends the open row, which is where the last "\n" of each expected text comes from.
        screen.Finish();
        EXPECT_EQ(terminal.bytes, c.shown) << c.what;
    }
}

TEST(Screen, ClearScreenAndPauseByMode) {
    Terminal ansi;
    Screen ansiScreen = ansi.Make(ScreenMode::kAnsi);
    // The literal is split because a hex escape takes in every hex digit after it: "\x0Cc" would
    // be read as one escape.
    ansiScreen.Print("ab\x0C" "c\x09");
    EXPECT_EQ(ansi.bytes, "ab\x1b[H\x1b[2Jc");
    EXPECT_EQ(ansi.waits, 1);

    Terminal plain;
    Screen plainScreen = plain.Make(ScreenMode::kPlain);
    // The clear at the very start adds nothing, since the line is fresh already, and the two in a
    // row give one line end between them.
    plainScreen.Print("\x0C" "ab\x0C\x0C" "c");
    EXPECT_EQ(plain.bytes, "ab\nc") << "plain shows a clear screen as a fresh line only";

    Terminal nobody;
    Screen unattended = nobody.Make(ScreenMode::kPlain, /*canWait=*/false);
    // With no wait function, 0x09 is passed over without a trace in the output.
    unattended.Print("\x09go on");
    EXPECT_EQ(nobody.bytes, "go on");
}

// After a skipped wait nobody has had time to read the page, so the clear becomes a blank line
// instead of wiping it. Two clears in a row still leave one blank line, and a colour code between
// the wait and the clear changes nothing, but printed text does: "a\x09" "b\x0C" clears as usual.
// From "box\n" only one more line end is needed, as the cursor is at the start of a line.
TEST(Screen, ClearScreenAfterASkippedWaitStartsAPageBelow) {
    const std::string clear = "\x1b[H\x1b[2J";
    const struct {
        const char* what;
        ScreenMode mode;
        bool noPause;  // KeepPagesOverSkippedWaits
        bool canWait;
        std::string printed;
        std::string shown;
    } cases[] = {
        {"ansi", ScreenMode::kAnsi, true, false, "box\x09\x0C\x0Cnext", "box\n\nnext"},
        {"ansi keeps its colours", ScreenMode::kAnsi, true, false, "\x04" "box\x09\x02\x0C" "n",
         "\x1b[0;94;40mbox\x1b[0;92;40m\n\nn"},
        {"at the start of a line", ScreenMode::kAnsi, true, false, "box\n\x09\x0Cn", "box\n\nn"},
        {"bbs keeps the module's stream", ScreenMode::kBbs, true, false, "box\x09\x0Cn", "box\x1b[2J\x1b[Hn"},
        {"plain", ScreenMode::kPlain, true, false, "box\x09\x0Cn", "box\n\nn"},
        {"text after the wait is not kept", ScreenMode::kAnsi, true, false, "a\x09" "b\x0C" "c", "ab" + clear + "c"},
        {"without --no-pause", ScreenMode::kAnsi, false, false, "box\x09\x0Cn", "box" + clear + "n"},
        {"a wait that is made", ScreenMode::kAnsi, true, true, "box\x09\x0Cn", "box" + clear + "n"},
    };
    for (const auto& c : cases) {
        Terminal terminal;
        Screen screen = terminal.Make(c.mode, c.canWait);
        // Set before Print, because the wait and the clear it affects both come within that one
        // call.
        if (c.noPause) screen.KeepPagesOverSkippedWaits();
        screen.Print(c.printed);
        EXPECT_EQ(terminal.bytes, c.shown) << c.what;
    }
}

// The low four bits of the attribute are the text colour, the next three the background, and the
// top bit is blink. 0x9E is thus colour 14 on 1 with blink, written 93;44;5. A change is written
// at once, even if no text follows before the next one, as with 0x74 and 0x7F.
TEST(Screen, ColoursAsAnsiSequences) {
    Terminal terminal;
    Screen screen = terminal.Make(ScreenMode::kAnsi);
    screen.SetColor(0x71);
    screen.SetColor(0x71);  // no second sequence for the same colour
    screen.Print("J");
    screen.SetColor(0x74);
    screen.SetColor(0x7F);
    screen.SetColor(0x9E);
    screen.Print("\x02" "k");
    screen.ResetColor();
    EXPECT_EQ(terminal.bytes,
              "\x1b[0;34;47mJ\x1b[0;31;47m\x1b[0;97;47m\x1b[0;93;44;5m\x1b[0;92;40mk\x1b[0m");

    Terminal plain;
    Screen plainScreen = plain.Make(ScreenMode::kPlain);
    plainScreen.SetColor(0x71);
    // The 0x1B byte is shown as its CP437 sign, an arrow, so "[31m" stays as plain text.
    plainScreen.Print("\x01" "a\x1b[31m");
    plainScreen.ResetColor();
    EXPECT_EQ(plain.bytes, "a←[31m") << "no escape sequence ever reaches a plain screen";
}

TEST(Screen, RawShowsTheBytesExactly) {
    Terminal terminal;
    Screen screen = terminal.Make(ScreenMode::kRaw);
    const std::string printed = "\x0C\x01" "A\x09\xC4\x13" + std::string(100, 'z') + "\n";
    screen.SetColor(0x71);
    // The 100 z characters show that raw mode breaks no line at column 80; the colour calls and
    // Finish add no bytes either.
    screen.Print(printed);
    screen.PutChar('\x0C');
    screen.ResetColor();
    screen.Finish();
    EXPECT_EQ(terminal.bytes, printed + "\x0C");
    EXPECT_EQ(terminal.waitedAfter, std::vector<std::size_t>{4}) << "the wait belongs right after its 0x09";
}

TEST(Screen, BbsModeGivesTheTerminalsStreamByteForByte) {
    Terminal terminal;
    Screen screen = terminal.Make(ScreenMode::kBbs);
    screen.ResetColor();
    screen.Print("\x0C");
    screen.SetColor(0x74);
    screen.Print("T\x13O\x09\n");
    screen.SetColor(0x9E);
    screen.PutChar('\xB3');
    // The literal is split before the a, as "\x07a" would be read as a single hex escape.
    screen.Print("\x04\xC4\xF6\x1b\x07" "a\x02" + std::string(80, 'b') + "\r");
    screen.Finish();
    EXPECT_EQ(terminal.bytes,
              "\x1b[0m"                     // the terminal in its own colours
              "\x1b[2J\x1b[H"               // clear screen, cursor home
              "\x1b[0;31;47mTO"             // red on light grey; 0x13 shows nothing
              "\r\n"                        // a new line as CR LF
              "\x1b[0;1;33;44;5m\xB3"       // yellow: bright as bold; blink
              "\x1b[0;1;34;40m\xC4\xF6\x1b"  // CP437 bytes unchanged, ESC among them
              "\x1b[0;1;37;40ma"
              "\x1b[0;1;32;40m" + std::string(80, 'b') +  // no line break at column 80
                  "\r"
                  "\x1b[0m");                 // back to the terminal's colours, no fresh line needed
    // The wait must come when TO is out but the line feed after 0x09 is not, so its position is
    // the length of all that precedes the "\r\n".
    EXPECT_EQ(terminal.waitedAfter, std::vector<std::size_t>{std::string("\x1b[0m\x1b[2J\x1b[H\x1b[0;31;47mTO").size()});
}

// The attribute and ANSI number their colours differently: blue is 1 in the attribute and 4 in
// ANSI, red the other way round. So 0x16, colour 6 on 1, gives 33;44, and the bright bit becomes a
// leading 1, not a code in the nineties.
TEST(Screen, BbsColoursAreTheAnsiPaletteInEightColours) {
    const struct {
        std::uint8_t attribute;
        const char* sequence;
    } cases[] = {
        {0x07, "\x1b[0;37;40m"}, {0x71, "\x1b[0;34;47m"}, {0x7F, "\x1b[0;1;37;47m"},
        {0x0C, "\x1b[0;1;31;40m"}, {0x8A, "\x1b[0;1;32;40;5m"}, {0x16, "\x1b[0;33;44m"},
    };
    // int{} makes a failure print the attribute as a number, since a std::uint8_t would be
    // streamed as a character.
    for (const auto& c : cases) EXPECT_EQ(tolvane::host::terminal::BbsColorSequence(c.attribute), c.sequence) << int{c.attribute};
}

// A CR ends the wait at once, without reading on to look for a LF; a LF that comes first in the
// next wait is then skipped. For "\r\n\r\nX" the first wait reads one byte and the second reads
// "\n\r", which leaves "\nX", two bytes.
TEST(EnterKey, TakesCrLfOrCrLfAsOneEnter) {
    const struct {
        const char* what;
        std::string input;
        std::vector<bool> waits;  // what each wait gives
        std::size_t left;         // bytes not read after the waits
    } cases[] = {
        {"CR LF is one Enter", "\r\n\r\nX", {true, true}, 2},
        {"LF alone", "\n\nX", {true, true}, 1},
        {"CR alone", "\r\rX", {true, true}, 1},
        {"other keys are passed over", "ab\rcd\n", {true, true}, 0},
        {"a LF after other keys ends the wait", "\rx\n", {true, true}, 0},
        {"the end of input ends the wait", "ab", {false}, 0},
        {"an empty line after CR LF", "\r\n\n", {true, true}, 0},
    };
    for (const auto& c : cases) {
        std::size_t next = 0;
        // The cast keeps bytes from 0x80 up positive, so that 0xFF is not mistaken for the -1 that
        // marks the end of input.
        tolvane::host::terminal::EnterKey key([&] { return next < c.input.size() ? static_cast<unsigned char>(c.input[next++]) : -1; });
        std::vector<bool> waits;
        for (std::size_t i = 0; i < c.waits.size(); ++i) waits.push_back(key.Wait());
        EXPECT_EQ(waits, c.waits) << c.what;
        EXPECT_EQ(c.input.size() - next, c.left) << c.what;
    }
}

}  // namespace
