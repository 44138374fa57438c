/*
 * Reads KEY=VALUE text and answers what it sets. ForEachLine cuts the text into numbered lines and
 * SplitSettingLine turns a line into its key and value; the index, the single lookup and the list
 * of settings rest on those two, while the list of stray lines picks out what is neither setting
 * nor ignorable. Keys are compared with ASCII case folded, and the lookups answer with the first
 * line that sets a key.
 */
#include "settings/settings_text.h"

#include <algorithm>
#include <cstring>

#include "config/ratio_settings.h"

namespace tolvane::settings {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Folds ASCII alone, whatever the locale, so the bytes of a UTF-8 letter pass through unchanged.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerKey(std::string_view key) {
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(), LowerAscii);
    return lower;
}

// Calls visit(number, line) for each line of `text`, numbered from 1, with
// its line end ("\n" or "\r\n") dropped and after a byte-order mark.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    // The loop ends when no text is left, so a final line end adds no empty line: "a\n" is one
    // line, "a\n\n" is two.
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
    // Expects text already trimmed, or an indented ";" would not count as a comment. The empty
    // test must come first, since front() needs a character.
    return content.empty() || content.front() == ';' || content.front() == '#' || content.front() == '[';
}

// The key and value of a KEY=VALUE line, or nullopt for an ignored line or
// a line without '='.
std::optional<std::pair<std::string_view, std::string_view>> SplitSettingLine(std::string_view line) {
    const std::string_view content = TrimBlanks(line);
    if (IsIgnoredLine(content)) return std::nullopt;
    // Splits at the first '=', so a value may hold more of them: " Key = a=b " gives "Key" and
    // "a=b".
    const auto equals = content.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    return std::pair{TrimBlanks(content.substr(0, equals)), TrimBlanks(content.substr(equals + 1))};
}

}  // namespace

SettingsIndex::SettingsIndex(std::string_view text) {
    ForEachLine(text, [&](int, std::string_view line) {
        // emplace keeps the first line that sets a key.
        if (const auto setting = SplitSettingLine(line))
            values_.emplace(LowerKey(setting->first), std::string(setting->second));
    });
}

std::optional<std::string_view> SettingsIndex::Find(std::string_view key) const {
    const auto found = values_.find(LowerKey(key));
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> FindSetting(std::string_view text, std::string_view key) {
    const SettingsIndex index(text);
    const auto value = index.Find(key);
    if (!value) return std::nullopt;
    // Copied, because the view from Find points into the index, which ends with this call.
    return std::string(*value);
}

std::vector<SettingLine> ListSettingLines(std::string_view text) {
    std::vector<SettingLine> lines;
    ForEachLine(text, [&](int number, std::string_view line) {
        // Unlike the index, the list keeps repeated keys and the case in which each was written.
        if (const auto setting = SplitSettingLine(line))
            lines.push_back({number, std::string(setting->first), std::string(setting->second)});
    });
    return lines;
}

std::vector<StrayLine> ListStrayLines(std::string_view text) {
    std::vector<StrayLine> lines;
    ForEachLine(text, [&](int number, std::string_view line) {
        while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
        // Only leading blanks are dropped from the line that is reported; the trimmed copy serves
        // the test alone.
        if (!IsIgnoredLine(TrimBlanks(line)) && line.find('=') == std::string_view::npos)
            lines.push_back({number, std::string(line)});
    });
    return lines;
}

const IniKey* FindIniKey(std::string_view key) {
    const std::string lower = LowerKey(key);
    for (const IniKey& known : kIniKeys)
        if (LowerKey(known.name) == lower) return &known;
    return nullptr;
}

void PlaceValue(std::string_view value, char* buffer, std::uint16_t capacity) {
    if (capacity == 0) return;
    // One byte is kept for the terminator: with a capacity of 4, "12345" is placed as "123". A
    // capacity of 0 has no room even for that, so the buffer stays untouched.
    const std::size_t length = std::min<std::size_t>(value.size(), capacity - 1u);
    std::memcpy(buffer, value.data(), length);
    buffer[length] = '\0';
}

std::int16_t DecimalToNumber(const char* text) { return DecimalTextToNumber(text); }

}  // namespace tolvane::settings
