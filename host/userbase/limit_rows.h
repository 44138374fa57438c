// The refusal of a limits table that holds more rows than the limits record,
// worded alike by every kind of user base.
#pragma once

#include <string>

namespace tolvane::host::userbase {

// The line for the limits table at `where` with more than
// module_loader::kMaxLimitRows rows.
std::string TooManyLimitRows(const std::string& where);

}  // namespace tolvane::host::userbase
