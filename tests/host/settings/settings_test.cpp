// The host's settings syntax and its decimal conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/settings/settings_text.h"

namespace {

using tolvane::host::settings::DecimalToNumber;
using tolvane::host::settings::FindSetting;
using tolvane::host::settings::PlaceValue;

struct SettingCase {
    const char* what;
    std::string text;
    const char* key;
    std::uint16_t capacity;
    std::optional<std::string> placed;  // nullopt: the key is not found
};

// What ReadSetting does: find the key, then place its value within the size.
std::optional<std::string> ReadSetting(const SettingCase& c) {
    const auto value = FindSetting(c.text, c.key);
    if (!value) return std::nullopt;
    char buffer[80];
    std::memset(buffer, '#', sizeof buffer);
    PlaceValue(*value, buffer, c.capacity);
    return std::string(buffer);
}

TEST(SettingsReader, FollowsTheIniRules) {
    const SettingCase cases[] = {
        {"plain line", "MSGAREA=3\n", "MSGAREA", 6, "3"},
        {"last line without line end", "A=1\nB=2", "B", 6, "2"},
        {"blanks around key and value", " \tSECURITY1 \t=\t 20 \t\n", "SECURITY1", 6, "20"},
        {"key without case", "security1=20\n", "SECURITY1", 6, "20"},
        {"first occurrence wins", "A=1\nA=2\n", "A", 6, "1"},
        {"comments", ";A=1\n  # A=2\n\t;A=3\nA=4\n", "A", 6, "4"},
        {"section lines", "[A=1]\n  [Tiers]\nA=2\n", "A", 6, "2"},
        {"line without '='", "A\nA 5\nA=6\n", "A", 6, "6"},
        {"CRLF line ends", "A=1\r\nB=2\r\n", "B", 6, "2"},
        {"byte-order mark at the start", "\xEF\xBB\xBF" "A=1\n", "A", 6, "1"},
        {"byte-order mark elsewhere is part of the key", "B=1\n\xEF\xBB\xBF" "A=2\n", "A", 6, std::nullopt},
        {"value within the size", "TEARLINE=123456789\n", "TEARLINE", 6, "12345"},
        {"size 1 holds the terminator only", "A=123\n", "A", 1, ""},
        {"empty value", "A=\n", "A", 6, ""},
        {"'=' inside the value", "A=b=c\n", "A", 6, "b=c"},
        {"blanks inside the key count", "MSG AREA=1\n", "MSGAREA", 6, std::nullopt},
        {"missing key", "A=1\n", "B", 6, std::nullopt},
        {"empty file", "", "A", 6, std::nullopt},
    };
    for (const SettingCase& c : cases) EXPECT_EQ(ReadSetting(c), c.placed) << c.what;
}

TEST(SettingsReader, PlacesNothingWithSizeZero) {
    char buffer[4] = {'x', 'y', 'z', '\0'};
    PlaceValue("123", buffer, 0);
    EXPECT_STREQ(buffer, "xyz");
}

// The lines that `check` warns of and the audit refuses: every line that the
// reader skips although it is no comment, section line or blank line.
TEST(SettingsReader, ListsTheLinesThatSetNothing) {
    const std::string text =
        "\xEF\xBB\xBF" "first\n"     // 1: after the byte-order mark
        "A=1\n"                         // 2: a setting
        " \t spaced out \t\r\n"         // 3: its leading blanks and line end dropped
        "; comment\n[Section]\n\t\n"   // 4 to 6: ignored
        "=\n"                           // 7: a setting with an empty key
        "last";                         // 8: without a line end
    const std::vector<tolvane::host::settings::StrayLine> stray = tolvane::host::settings::ListStrayLines(text);
    ASSERT_EQ(stray.size(), 3u);
    EXPECT_EQ(stray[0].lineNumber, 1);
    EXPECT_EQ(stray[0].text, "first");
    EXPECT_EQ(stray[1].lineNumber, 3);
    EXPECT_EQ(stray[1].text, "spaced out \t");
    EXPECT_EQ(stray[2].lineNumber, 8);
    EXPECT_EQ(stray[2].text, "last");
    const std::vector<tolvane::host::settings::SettingLine> settings = tolvane::host::settings::ListSettingLines(text);
    ASSERT_EQ(settings.size(), 2u);
    EXPECT_EQ(settings[0].lineNumber, 2);
    EXPECT_EQ(settings[1].lineNumber, 7);
}

TEST(DecimalConversion, KeepsTheLowSixteenBits) {
    const struct {
        const char* text;
        std::int16_t number;
    } cases[] = {
        {"20", 20},       {"  \t-5", -5},    {"+7", 7},          {"12abc", 12},  {"abc", 0},
        {"", 0},          {"-", 0},          {" 1 2", 1},        {"65535", -1},  {"65536", 0},
        {"70000", 4464},  {"-32769", 32767}, {"32768", -32768}, {"99999999999999999999", -1},
        {"\n5", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(DecimalToNumber(c.text), c.number) << '"' << c.text << '"';
}

}  // namespace
