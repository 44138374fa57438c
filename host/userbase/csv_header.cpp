/*
 * Matches a CSV header line to a table's columns by walking the fields for unknown and repeated
 * names, then the columns for those left without a field.
 */
#include "host/userbase/csv_header.h"

#include "host/base/ascii_text.h"

namespace tolvane::host::userbase {

HeaderColumns MapHeader(const Table& table, const base::CsvRecord& header, KeyColumn key) {
    HeaderColumns mapped;
    mapped.places.resize(table.columns.size());
    for (std::size_t field = 0; field < header.fields.size(); ++field) {
        std::string name(base::Trim(header.fields[field]));
        // Spreadsheets and exports capitalise headers; the columns' own names are lower case.
        const Column* known = FindColumn(table, base::LowerAsciiText(name));
        if (known == nullptr) {
            mapped.faults.push_back({HeaderFault::Kind::kUnknown, std::move(name), field});
            continue;
        }
        // The distance from the first column is the column's index, so FindColumn must return a
        // pointer into table.columns itself.
        std::optional<std::size_t>& place = mapped.places[static_cast<std::size_t>(known - table.columns.data())];
        if (place) {
            mapped.faults.push_back({HeaderFault::Kind::kTwice, std::move(name), field, *place});
            continue;
        }
        // The first field to name a column keeps it; a later one only adds a fault.
        place = field;
    }
    // Column 0 is the key, so starting at 1 excuses its absence.
    for (std::size_t c = key == KeyColumn::kOptional ? 1 : 0; c < table.columns.size(); ++c)
        if (!mapped.places[c]) mapped.faults.push_back({HeaderFault::Kind::kMissing, table.columns[c].name});
    return mapped;
}

std::string ColumnList(const Table& table) {
    std::string list;
    // Three columns a, b and c give "a, b and c".
    for (std::size_t c = 0; c < table.columns.size(); ++c)
        list += std::string(c == 0 ? "" : c + 1 == table.columns.size() ? " and " : ", ") + table.columns[c].name;
    return list;
}

}  // namespace tolvane::host::userbase
