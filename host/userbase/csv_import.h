// `tolvane import`: users or limits rows from a CSV file whose header line
// names the table's columns in any order, checked as a run checks a row
// before anything is written.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/host_error.h"
#include "host/userbase/user_base.h"
#include "host/userbase/user_base_tables.h"

namespace tolvane::host::userbase {

// What an import would write, or why it writes nothing.
struct ImportPlan {
    struct Row {
        std::size_t line = 0;
        std::string key;       // the caller's name, or "position N (level L)"
        bool stored = false;   // written over a stored row (with replace)
    };
    std::vector<Row> rows;                // in file order
    UserBase::ImportedRows write;         // the same rows, as they are to be stored
    // "FILE:LINE: what; what to do" for each fault, in file order; when
    // there is one, nothing is to be written.
    std::vector<std::string> faults;
    std::deque<std::string> names;  // what write.callers' names view: a deque, so they never move
    std::vector<std::string> skippedColumns;  // unknown columns left out on request, in field order

    // The rows added (stored false) or written over (stored true).
    std::size_t Count(bool stored) const;
};

// The plan for importing `text`, the CSV file shown as `file`, into `table`
// (kUsers or kLimits) of `base`: every column of the table named once, every
// value fitting its field as a run requires, each name or position once in
// the file, and a row already stored only when `replace`. Fails only when
// the user base cannot be read. With `skipUnknownColumns` a column that is
// none of the table's, nor a slip for one, is left out rather than refused.
HostResult<ImportPlan> PlanImport(UserBase& base, const std::string& file, std::string_view text, const Table& table,
                                  bool replace, bool skipUnknownColumns = false);

}  // namespace tolvane::host::userbase
