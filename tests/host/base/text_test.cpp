// Code page 437 and UTF-8, and the small text helpers the host shares.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "host/base/ascii_text.h"
#include "host/base/cp437.h"
#include "host/base/csv_field.h"
#include "host/base/shown_text.h"
#include "host/base/utc_timestamp.h"

namespace {

using namespace tolvane::host::base;

// Holds the text conversions and helpers to fixed tables of input and expected output, and runs
// the code page 437 functions over all 256 byte values. The conversion to UTF-8 is checked three
// ways: by converting back, against the C library's iconv, and against glyphs written out by hand.
// ScreenGlyph is checked apart, because it has to give something printable even for control bytes.
// No test leaves state behind for another, so their order does not matter.
TEST(Cp437, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // never end. The text starts with a NUL byte, so both conversions have to go by length and not
    // stop at a terminator.
    for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
    EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(all)), all);
}

// The C library's IBM437 conversion of the same bytes.
std::string IconvCp437ToUtf8(std::string cp437) {
    const iconv_t converter = iconv_open("UTF-8", "CP437");
    // Failures come back as text, so the comparison in the calling test fails and shows the
    // reason.
    if (converter == reinterpret_cast<iconv_t>(-1)) return "no iconv conversion from CP437";
    // Four bytes is the longest UTF-8 sequence, so the output cannot run out of room.
    std::string utf8(cp437.size() * 4, '\0');
    char* in = cp437.data();
    char* out = utf8.data();
    std::size_t inLeft = cp437.size();
    std::size_t outLeft = utf8.size();
    // The call moves both pointers on and lowers both counts; afterwards outLeft is the part of
    // the buffer left unused.
    const std::size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    if (done == static_cast<std::size_t>(-1)) return "iconv stopped";
    // For the single byte 0xC4 the buffer has 4 bytes, the line glyph takes 3 and outLeft is 1,
    // which leaves a text of 3 bytes.
    utf8.resize(utf8.size() - outLeft);
    return utf8;
}

TEST(Cp437, EveryByteConvertsAsTheCLibraryConvertsIt) {
    for (int byte = 0; byte < 256; ++byte) {
        const std::string alone(1, static_cast<char>(byte));
        EXPECT_EQ(Cp437ToUtf8(alone), IconvCp437ToUtf8(alone)) << byte;
    }
    // Characters that take one, two and three bytes in UTF-8 stand side by side, which the
    // single-byte loop above cannot cover.
    const std::string mixed = "M\x81ller \x01\xDA\xC4\xBF\xFF";
    EXPECT_EQ(Cp437ToUtf8(mixed), IconvCp437ToUtf8(mixed));
}

TEST(Cp437, ConvertsKnownGlyphs) {
    EXPECT_EQ(Cp437ToUtf8("\xDA\xC4\xBF\xB3\xF6\xC9\xCD\xBB"), "┌─┐│÷╔═╗");
    EXPECT_EQ(Utf8ToCp437("Müller ÷ 2"), "M\x81ller \xF6 2");
}

// A whole character without a counterpart gives one question mark however many bytes it has, while
// a broken sequence gives one for each of its bytes: the two bytes E2 94 at the end become two
// marks.
TEST(Cp437, UnmappableAndInvalidBecomeQuestionMarks) {
    const struct {
        const char* utf8;
        const char* cp437;
    } cases[] = {
        {"a€b", "a?b"},          // a character code page 437 lacks
        {"日本", "??"},          // one '?' per character, not per byte
        {"x\xFFy", "x?y"},       // a byte that is no UTF-8
        {"end\xE2\x94", "end??"},  // a sequence cut short
        {"🙂!", "?!"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToCp437(c.utf8), c.cp437) << c.utf8;
}

TEST(Cp437, ScreenGlyphsNeverEmitControls) {
    EXPECT_EQ(ScreenGlyph(0x01), "☺");
    EXPECT_EQ(ScreenGlyph(0x1B), "←");
    EXPECT_EQ(ScreenGlyph(0x7F), "⌂");
    EXPECT_EQ(ScreenGlyph(0xC4), "─");
    EXPECT_EQ(ScreenGlyph('A'), "A");
    for (int byte = 0; byte < 256; ++byte) {
        const std::string_view glyph = ScreenGlyph(static_cast<unsigned char>(byte));
        ASSERT_FALSE(glyph.empty()) << byte;
        // The cast matters where char is signed: a UTF-8 byte such as 0xE2 would be negative there
        // and count as below 0x20.
        for (const char c : glyph) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << byte;
    }
}

// From 0x80 up the screen glyph and the plain conversion must agree. 0xFF gives a no-break space,
// which is still a character and not an empty glyph.
TEST(Cp437, UpperHalfGlyphsAreTheirCharacters) {
    EXPECT_EQ(ScreenGlyph(0x80), "Ç");
    EXPECT_EQ(ScreenGlyph(0xFE), "■");
    EXPECT_EQ(ScreenGlyph(0xFF), "\u00A0");
    for (int byte = 0x80; byte < 256; ++byte)
        EXPECT_EQ(ScreenGlyph(static_cast<unsigned char>(byte)), Cp437ToUtf8(std::string(1, static_cast<char>(byte))))
            << byte;
}

TEST(TextHelpers, TrimOnlyTheGivenCharactersAtTheEnds) {
    EXPECT_EQ(Trim(" \t key = value \t"), "key = value");
    EXPECT_EQ(Trim(" \t "), "");
    EXPECT_EQ(Trim("value\r"), "value\r");             // a CR is no blank
    // The second argument replaces the default set, so blanks must be listed again next to the CR.
    EXPECT_EQ(Trim("\r value \r", " \t\r"), "value");
    EXPECT_EQ(UpperAsciiText("Key_1 \xC3\xA4z"), "KEY_1 \xC3\xA4Z");  // bytes above ASCII stay
    EXPECT_EQ(LowerAsciiText("KEY_1 \xC3\x84Z"), "key_1 \xC3\x84z");
}

// The one test of UTF-8 that the door, check, the web view and the shown
// texts all take.
TEST(Utf8, OnlyWellFormedSequencesAreUtf8) {
    // A firstLength of 0 does not by itself mean bad text, since empty text is valid and gives 0
    // as well. Nor does a good start make the whole valid: the last case has a first length of 2
    // and fails on its final byte. Plain ASCII is valid but does not look like UTF-8, which takes
    // a multi-byte sequence.
    const struct {
        const char* what;
        std::string text;
        std::size_t firstLength;  // ValidUtf8Length
        bool valid;
        bool looksLikeUtf8;
    } cases[] = {
        {"ASCII", "Asa", 1, true, false},
        {"nothing", "", 0, true, false},
        {"two bytes", "\xC3\x85sa", 2, true, true},
        {"three bytes", "\xE2\x94\x80", 3, true, true},
        {"four bytes, the last code point", "\xF4\x8F\xBF\xBF", 4, true, true},
        {"a NUL byte", std::string("a\0b", 3), 1, true, false},
        {"an overlong NUL", "\xC0\x80", 0, false, false},
        {"an overlong slash", "\xE0\x80\xAF", 0, false, false},
        {"a surrogate", "\xED\xA0\x80", 0, false, false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0, false, false},
        {"a lead byte past F4", "\xF5\x80\x80\x80", 0, false, false},
        {"a sequence cut short", "\xE2\x94", 0, false, false},
        {"a lone continuation byte", "\x80", 0, false, false},
        {"UTF-8 and then a bad byte", "\xC3\x85sa \xFF", 2, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ValidUtf8Length(c.text), c.firstLength) << c.what;
        EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.what;
        EXPECT_EQ(LooksLikeUtf8(c.text), c.looksLikeUtf8) << c.what;
    }
}

// A comma, a quote, a CR or an LF brings the quotes on, and a quote inside the field is doubled.
TEST(TextHelpers, QuoteACsvFieldOnlyWhenItNeedsIt) {
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"Sam Sample", "Sam Sample"}, {"", ""},         {"Smith, Jo", "\"Smith, Jo\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"a\nb", "\"a\nb\""}, {"a\rb", "\"a\rb\""},
    };
    for (const auto& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

// The apostrophe goes in first and the CSV quoting follows, so a leading CR ends up as quote,
// apostrophe, CR. Only the first character decides: an equals sign after a space or a letter
// changes nothing.
TEST(TextHelpers, TextThatASpreadsheetWouldRunAsAFormulaReadsAsText) {
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"=HYPERLINK(\"http://evil.example\",\"x\")", "\"'=HYPERLINK(\"\"http://evil.example\"\",\"\"x\"\")\""},
        {"=1+1", "'=1+1"},   {"+1", "'+1"},     {"-2+3", "'-2+3"},       {"@SUM(A1)", "'@SUM(A1)"},
        {"\tcmd", "'\tcmd"}, {"\rcmd", "\"'\rcmd\""}, {"Sam Sample", "Sam Sample"}, {"a=b", "a=b"},
        {" =x", " =x"},      {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CsvText(c.text), c.field) << c.text;
    // A figure is no text: a negative one stays the figure it is.
    EXPECT_EQ(CsvField("-5"), "-5");
}

TEST(TextHelpers, CountColumnsAndStampUtc) {
    EXPECT_EQ(TerminalColumns("Asa"), 3u);
    // Eight bytes hold five characters: one of two bytes, three of one byte and one of three.
    EXPECT_EQ(TerminalColumns("\xC3\x85sa \xE2\x94\x80"), 5u);  // two- and three-byte characters
    EXPECT_EQ(UtcTimestamp(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(UtcTimestamp(1714566896), "2024-05-01T12:34:56Z");
}

}  // namespace

namespace {

// A message body keeps its lines in CSV and JSON; every other control byte
// and every byte that is no UTF-8 is escaped as in a name.
TEST(ShownText, BodiesKeepTheirLinesAndNothingElse) {
    const std::string body = "Hi\r\n\tthere\x1b[2J\xff\\";
    EXPECT_EQ(EscapeForTerminal(body, LineBreaks::kKept), "Hi\r\n\tthere\\x1B[2J\\xFF\\x5C");
    EXPECT_EQ(EscapeForTerminal(body), "Hi\\x0D\\x0A\\x09there\\x1B[2J\\xFF\\x5C");
    for (const std::string text : {"Sam Sample", "Łukasz Nowak", "", "a\x1b", "b\xff", "c\\", "\xc2\x85"})
        EXPECT_EQ(ShownAsItIs(text), EscapeForTerminal(text) == text) << text;
}

}  // namespace
