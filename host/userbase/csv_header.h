// The header line of a CSV file of a table's rows (an import, a proposed
// limits table): which field holds each column of the table, and what keeps
// the line from naming them. Each reader words the faults its own way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/base/csv_records.h"
#include "host/userbase/user_base_tables.h"

namespace tolvane::host::userbase {

struct HeaderFault {
    enum class Kind {
        kUnknown,  // a field names no column of the table
        kTwice,    // a field names a column an earlier field named
        kMissing,  // no field names a column the file must give
    };
    Kind kind = Kind::kUnknown;
    std::string name;            // the field's text without blanks at its ends, or the missing column's
    std::size_t field = 0;       // from 0; none for kMissing
    std::size_t firstField = 0;  // kTwice: the field that named the column first
};

struct HeaderColumns {
    // For each column of the table, in its order, the field that holds it.
    std::vector<std::optional<std::size_t>> places;
    // The unknown and repeated fields in field order, then the missing
    // columns in column order.
    std::vector<HeaderFault> faults;
};

// Whether a file of the table's rows may leave out the key (the rows then
// keep the file's order).
enum class KeyColumn { kRequired, kOptional };

HeaderColumns MapHeader(const Table& table, const base::CsvRecord& header, KeyColumn key = KeyColumn::kRequired);

// "name, security_level, ... and minutes_left": the table's columns in words.
std::string ColumnList(const Table& table);

}  // namespace tolvane::host::userbase
