#include "host/userbase/limit_rows.h"

#include "host/module_loader/lent_records.h"

namespace tolvane::bbs {

std::string TooManyLimitRows(const std::string& where) {
    return where + ": more than " + std::to_string(records::kMaxLimitRows) + " limits rows";
}

}  // namespace tolvane::bbs
