// A CSV field (RFC 4180): quoted when it holds a comma, a quote or a line
// end, its quotes doubled. A field of text that a spreadsheet would take for
// a formula is written to read as text.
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

// The starts by which a spreadsheet takes a cell for a formula (a name such
// as "=HYPERLINK(...)" would run as one), a tab and a CR among them since
// some drop them first.
inline bool LooksLikeFormula(std::string_view text) {
    if (text.empty()) return false;
    switch (text.front()) {
        case '=': case '+': case '-': case '@': case '\t': case '\r': return true;
        default: return false;
    }
}

// A field of text, such as a name: one that looks like a formula gets the
// leading single quote that spreadsheets show as text. A figure, a negative
// one too, goes through AppendCsvField as it is.
inline void AppendCsvText(std::string& out, std::string_view text) {
    if (!LooksLikeFormula(text)) return AppendCsvField(out, text);
    std::string shown = "'";
    shown += text;
    AppendCsvField(out, shown);
}

inline std::string CsvText(std::string_view text) {
    std::string field;
    AppendCsvText(field, text);
    return field;
}

}  // namespace tolvane::host::base
