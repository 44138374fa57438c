// The host's settings syntax and decimal conversion, as pure functions over
// text, shared by the bundled host and the in-memory test host.
//
// Settings syntax: one KEY=VALUE a line. Spaces and tabs around the key and
// the value are dropped; keys compare without case; the first occurrence of
// a key wins. A line whose first non-blank character is ';' or '#' is a
// comment and one starting with '[' a section line: both are ignored, as is
// a line without '='. CRLF and LF line ends both work, and a UTF-8
// byte-order mark at the start of the text is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/config/ini_keys.h"

namespace tolvane::host::settings {

// The settings of one text, read through once, so that a run asking for
// many keys reads and splits its settings file only once.
class SettingsIndex {
public:
    explicit SettingsIndex(std::string_view text);

    // The value text of `key`, or nullopt when no line sets it.
    std::optional<std::string_view> Find(std::string_view key) const;

    // Find as the module's preview asks a key (a TolvaneSettingLookup), the
    // index being `context`: places the value as PlaceValue does and gives
    // 1, or gives 0 when no line sets `key`.
    static int Lookup(void* context, const char* key, char* buffer, std::uint16_t capacity);

private:
    std::unordered_map<std::string, std::string> values_;  // by key in lower case
};

// A KEY=VALUE line of a settings text, its blanks dropped.
struct SettingLine {
    int lineNumber = 0;  // from 1
    std::string key;
    std::string value;
};

// Every KEY=VALUE line, in file order; FindSetting takes the first of a key.
std::vector<SettingLine> ListSettingLines(std::string_view text);

// A line that is no setting, comment, section line or blank line: it has no
// '=', so it sets nothing.
struct StrayLine {
    int lineNumber = 0;  // from 1
    std::string text;    // as written, without its leading blanks and line end
};

// Every stray line, in file order.
std::vector<StrayLine> ListStrayLines(std::string_view text);

// The value text of `key` in `text`, or nullopt when no line sets it.
std::optional<std::string> FindSetting(std::string_view text, std::string_view key);

// The one of TOLVANE.INI's keys that `key` names, compared as the reader
// compares keys; nullptr when it names none.
const IniKey* FindIniKey(std::string_view key);

// Places as much of `value` as fits in `capacity` bytes with its NUL
// (at most capacity - 1 bytes of it). Places nothing when capacity is 0.
void PlaceValue(std::string_view value, char* buffer, std::uint16_t capacity);

// Optional spaces or tabs, an optional sign, then decimal digits up to the
// first other character; no digits gives 0. Returns the low 16 bits.
std::int16_t DecimalToNumber(const char* text);

}  // namespace tolvane::host::settings
