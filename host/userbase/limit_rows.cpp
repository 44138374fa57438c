/*
 * Builds the refusal from kMaxLimitRows itself, so the line follows when the constant changes.
 */
#include "host/userbase/limit_rows.h"

#include "host/module_loader/lent_records.h"

namespace tolvane::host::userbase {

std::string TooManyLimitRows(const std::string& where) {
    return where + ": more than " + std::to_string(module_loader::kMaxLimitRows) + " limits rows";
}

}  // namespace tolvane::host::userbase
