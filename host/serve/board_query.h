// What a page's query asks for, read strictly: an unknown value, a repeated
// parameter or a number out of its range is refused with the line that says
// so, never guessed at.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/host_error.h"

namespace tolvane::host::serve {

// A query's parameters, decoded, as the HTTP library hands them over.
using QueryParameters = std::multimap<std::string, std::string>;

// The columns of the callers page, by the names their links use.
enum class CallerColumn { kName, kLevel, kTier, kKbytes, kKbToUpload, kFiles, kFilesToUpload, kOutcome };

inline constexpr std::int64_t kCallersPerPage = 50;
// A page ordered by a figure is found by keeping the rows up to it: deeper
// pages than this are for the downloads.
inline constexpr std::int64_t kDeepestPage = 200;
inline constexpr std::size_t kLongestNameAsked = 100;

struct CallersQuery {
    CallerColumn sort = CallerColumn::kName;
    bool descending = false;
    std::int64_t page = 1;
    std::string outcome;  // an outcome's machine name ("raise", "no_ratio" ...), or empty for every one
    bool atRisk = false;
    bool changes = false;  // only the callers whose next run changes their level
    std::string name;     // the start of the names listed, letters without case

    // Whether the page is the name index's own order, with nothing to
    // preview but the page's callers.
    bool InNameOrder() const {
        return sort == CallerColumn::kName && !descending && outcome.empty() && !atRisk && !changes;
    }
};

HostResult<CallersQuery> ParseCallersQuery(const QueryParameters& parameters);

// The query string ("?sort=level&...") that asks for `query`.
std::string CallersQueryString(const CallersQuery& query);

std::string_view ColumnName(CallerColumn column);

struct HistoryQuery {
    std::optional<std::string> from;  // YYYY-MM-DD, UTC, inclusive
    std::optional<std::string> to;    // YYYY-MM-DD, UTC, inclusive
    std::optional<std::string> name;  // one caller, letters without case
};

HostResult<HistoryQuery> ParseHistoryQuery(const QueryParameters& parameters);

// The caller a caller's page is for: the parameter "name", required.
HostResult<std::string> ParseCallerName(const QueryParameters& parameters);

}  // namespace tolvane::host::serve
