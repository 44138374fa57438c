/*
 * Splits a settings text into lines and lines into settings, and converts and places single
 * values. ForEachLine and SplitSettingLine hold the syntax that both SettingsIndex and
 * ListSettingLines read by, so a lookup and a listing agree on what counts as a setting. The index
 * keeps one value for each key, while the listing also shows the repeats.
 */
#include "host/settings/settings_text.h"

#include <algorithm>
#include <cstring>

#include "host/base/ascii_text.h"
#include "core/config/decimal_text.h"

namespace tolvane::host::settings {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Calls visit(number, line) for each line of `text`, numbered from 1, with
// its line end ("\n" or "\r\n") dropped and after a byte-order mark.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    // The loop stops at an empty rest, so "A=1\n" is one line, with no empty second line after it.
    // Blank lines in between are still visited and numbered.
    for (int number = 1; !text.empty(); ++number) {
        const auto lineEnd = text.find('\n');
        std::string_view line = text.substr(0, lineEnd);
        text = lineEnd == std::string_view::npos ? std::string_view{} : text.substr(lineEnd + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        visit(number, line);
    }
}

// A blank line, a comment or a section line: one that is no setting and
// needs none.
bool IsIgnoredLine(std::string_view content) {
    return content.empty() || content.front() == ';' || content.front() == '#' || content.front() == '[';
}

// The key and value of a KEY=VALUE line, or nullopt for an ignored line or
// a line without '='.
std::optional<std::pair<std::string_view, std::string_view>> SplitSettingLine(std::string_view line) {
    const std::string_view content = base::Trim(line);
    if (IsIgnoredLine(content)) return std::nullopt;
    // The first '=' splits the line, so "A=b=c" sets A to "b=c". An empty value is still a
    // setting.
    const auto equals = content.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    return std::pair{base::Trim(content.substr(0, equals)), base::Trim(content.substr(equals + 1))};
}

}  // namespace

SettingsIndex::SettingsIndex(std::string_view text) {
    ForEachLine(text, [&](int, std::string_view line) {
        // emplace keeps the first line that sets a key.
        if (const auto setting = SplitSettingLine(line))
            values_.emplace(base::LowerAsciiText(setting->first), std::string(setting->second));
    });
}

std::optional<std::string_view> SettingsIndex::Find(std::string_view key) const {
    const auto found = values_.find(base::LowerAsciiText(key));
    if (found == values_.end()) return std::nullopt;
    // The view points into values_, so it must not be used after the index is gone.
    return found->second;
}

int SettingsIndex::Lookup(void* context, const char* key, char* buffer, std::uint16_t capacity) {
    const std::optional<std::string_view> value = static_cast<const SettingsIndex*>(context)->Find(key);
    if (!value) return 0;
    PlaceValue(*value, buffer, capacity);
    return 1;
}

std::optional<std::string> FindSetting(std::string_view text, std::string_view key) {
    const SettingsIndex index(text);
    const auto value = index.Find(key);
    if (!value) return std::nullopt;
    // The index ends with this function, so the value is copied out of it.
    return std::string(*value);
}

std::vector<SettingLine> ListSettingLines(std::string_view text) {
    std::vector<SettingLine> lines;
    ForEachLine(text, [&](int number, std::string_view line) {
        if (const auto setting = SplitSettingLine(line))
            lines.push_back({number, std::string(setting->first), std::string(setting->second)});
    });
    return lines;
}

std::vector<StrayLine> ListStrayLines(std::string_view text) {
    std::vector<StrayLine> lines;
    ForEachLine(text, [&](int number, std::string_view line) {
        // For a line of nothing but blanks the search gives npos, which min turns into the whole
        // length, leaving an empty line. Blanks at the end of a stray line are kept in its text.
        line.remove_prefix(std::min(line.find_first_not_of(base::kBlanks), line.size()));
        if (!IsIgnoredLine(base::Trim(line)) && line.find('=') == std::string_view::npos)
            lines.push_back({number, std::string(line)});
    });
    return lines;
}

const IniKey* FindIniKey(std::string_view key) {
    const std::string lower = base::LowerAsciiText(key);
    for (const IniKey& known : kIniKeys)
        if (base::LowerAsciiText(known.name) == lower) return &known;
    return nullptr;
}

void PlaceValue(std::string_view value, char* buffer, std::uint16_t capacity) {
    // Without this test, capacity - 1u would wrap to a huge length and the copy would run past the
    // buffer.
    if (capacity == 0) return;
    // One byte is held back for the NUL: with a capacity of 4, "12345" is placed as "123".
    const std::size_t length = std::min<std::size_t>(value.size(), capacity - 1u);
    std::memcpy(buffer, value.data(), length);
    buffer[length] = '\0';
}

std::int16_t DecimalToNumber(const char* text) { return DecimalTextToNumber(text); }

}  // namespace tolvane::host::settings
