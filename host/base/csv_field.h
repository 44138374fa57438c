// A CSV field (RFC 4180): quoted when it holds a comma, a quote or a line
// end, its quotes doubled.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::host::base {

inline bool NeedsCsvQuotes(std::string_view text) {
    // A plain loop: find_first_of searches the set of four for every byte.
    for (const char c : text)
        if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
    return false;
}

inline void AppendCsvField(std::string& out, std::string_view text) {
    if (!NeedsCsvQuotes(text)) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

inline std::string CsvField(std::string_view text) {
    std::string field;
    AppendCsvField(field, text);
    return field;
}

}  // namespace tolvane::host::base
