/*
 * Reads CSV text into records in one pass and gives up at the first fault, dropping the records
 * read so far. The outer loop consumes line ends and counts lines; the inner one gathers the
 * fields of one record. A record leaves its closing LF to the next outer round, so blank lines and
 * record ends share one path.
 */
#include "host/base/csv_records.h"

namespace tolvane::host::base {
namespace {

bool IsLineEnd(std::string_view text, std::size_t i) {
    return text[i] == '\n' || (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
}

}  // namespace

std::variant<std::vector<CsvRecord>, CsvFault> ParseCsv(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<CsvRecord> records;
    std::size_t line = 1;
    std::size_t i = 0;
    while (i < text.size()) {
        if (IsLineEnd(text, i)) {
            i += text[i] == '\r' ? 2 : 1;
            ++line;
            continue;
        }
        CsvRecord record{line, {}};
        for (;;) {
            std::string field;
            if (i < text.size() && text[i] == '"') {
                const std::size_t opened = line;
                for (++i;; ++i) {
                    if (i >= text.size()) return CsvFault{opened, "a quoted field is never closed"};
                    if (text[i] == '"') {
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            field += '"';
                            ++i;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    // A line end inside quotes belongs to the field, yet it is counted so that
                    // later records and faults name the right line.
                    if (text[i] == '\n') ++line;
                    field += text[i];
                }
            } else {
                while (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') field += text[i++];
            }
            record.fields.push_back(std::move(field));
            if (i < text.size() && text[i] == ',') {
                // After a comma another field follows even at the end of the line: "a," gives two,
                // the second empty.
                ++i;
                continue;
            }
            break;
        }
        // Tested before the CR is skipped, or a\rb would be reported as text after a quoted field.
        if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] != '\n') return CsvFault{line, kBareCrLineEnd};
        if (i < text.size() && text[i] == '\r') ++i;
        if (i < text.size() && text[i] != '\n') return CsvFault{line, "text after a quoted field"};
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace tolvane::host::base
