// The refusal of a limits table that holds more rows than the limits record,
// worded alike by every kind of user base.
#pragma once

#include <string>

namespace tolvane::bbs {

// The line for the limits table at `where` with more than
// records::kMaxLimitRows rows.
std::string TooManyLimitRows(const std::string& where);

}  // namespace tolvane::bbs
