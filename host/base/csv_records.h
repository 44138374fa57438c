// Reading CSV (RFC 4180): quoted fields may hold commas, doubled quotes and
// line ends; lines end in LF or CR LF; a UTF-8 byte-order mark at the start
// is skipped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane::host::base {

struct CsvRecord {
    std::size_t line = 0;  // where the record starts, from 1
    std::vector<std::string> fields;
};

// What keeps a text from being read as CSV, and the line it is on.
struct CsvFault {
    std::size_t line = 0;
    std::string what;
};

// The fault of a line that ends in CR alone, as old Mac files do.
inline constexpr const char* kBareCrLineEnd = "the line ends in a bare CR (a CR without LF)";

// The records of `text`, blank lines skipped, or its first fault.
std::variant<std::vector<CsvRecord>, CsvFault> ParseCsv(std::string_view text);

}  // namespace tolvane::host::base
