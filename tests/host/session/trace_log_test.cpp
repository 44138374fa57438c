// The trace's texts and the log's lines.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "host/session/host_log.h"
#include "host/session/trace.h"
#include "json_text.h"
#include "text_shape.h"

namespace {

// The code points of a UTF-8 text.
std::u32string CodePoints(const std::string& utf8) {
    // Decodes sequences of one and two bytes only, which is enough up to U+07FF. The input must be
    // valid UTF-8 without longer sequences; the bytes turned into text here reach no further than
    // U+00FF.
    std::u32string points;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            points += lead;
            i += 1;
        } else {
            // The lead byte gives the upper five bits, the next byte the lower six: C3 A4 becomes
            // (3 << 6) | 0x24 = 228, or U+00E4.
            points += static_cast<char32_t>(((lead & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            i += 2;
        }
    }
    return points;
}

TEST(TraceText, EachByteIsTheCharacterOfItsCode) {
    std::string all;
    // Starts with the zero byte, so the text must be carried by its length and not as a C string.
    for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
    const tolvane::host::session::TraceEvent event = {{"op", "Print"}, {"text", tolvane::host::session::BytesAsText(all)}};
    const std::string line = event.dump();
    EXPECT_EQ(line.find('\n'), std::string::npos) << "a trace line holds no raw line feed";
    const auto parsed = tolvane::testing::ParseJson(line);
    const std::u32string points = CodePoints(parsed.at("text").get<std::string>());
    ASSERT_EQ(points.size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(points[i], static_cast<char32_t>(i));
}

TEST(TraceText, KeepsTheFieldOrderAndEscapesControls) {
    // The literal is split before "A" because a hex escape takes every hex digit that follows:
    // \x01A would be one character.
    const tolvane::host::session::TraceEvent event = {{"op", "Print"}, {"text", tolvane::host::session::BytesAsText("\x0C\x01" "A\xC4\"")}};
    EXPECT_EQ(event.dump(), R"({"op":"Print","text":"\f\u0001AÄ\""})");
}

TEST(HostLog, ControlBytesCannotSplitOrForgeALine) {
    // The expected texts spell the escapes out: one line feed becomes the four characters \x0A.
    // Percent signs pass through unchanged.
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"TOLVANE: Sam Degraded", "TOLVANE: Sam Degraded"},
        {"a\nb", "a\\x0Ab"},
        {"cr\rlf\r\n", "cr\\x0Dlf\\x0D\\x0A"},
        {"\x1b[2J", "\\x1B[2J"},
        {"del\x7f", "del\\x7F"},
        {"back\\x0A", "back\\x5Cx0A"},  // a typed "\x0A" stays told apart from an escaped line feed
        {"100%s %d", "100%s %d"},
    };
    for (const auto& c : cases) EXPECT_EQ(tolvane::host::session::EscapeControlBytes(c.text), c.escaped) << c.text;
}

TEST(HostLog, LineHoldsTimeNodeAndText) {
    // The byte 0xC4 appears in the log as a box-drawing line, while the trace above gives it as
    // the character of its code.
    const std::string line =
        tolvane::host::session::FormatLogLine(std::time(nullptr), 12, "TOLVANE: Ann\nFake \xC4 Upgraded to sec.level 20");
    EXPECT_TRUE(tolvane::testing::MatchesShape(
        line, "####-##-## ##:##:## node 12: TOLVANE: Ann\\x0AFake ─ Upgraded to sec.level 20\n"))
        << line;
}

}  // namespace
