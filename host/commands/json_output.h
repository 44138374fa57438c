// A command's JSON document on standard output, as check and history write
// theirs: indented by two, and each byte that is not UTF-8 (a name or a text
// from the files may hold one) written as U+FFFD rather than failing.
#pragma once

#include <iostream>

#include <nlohmann/json.hpp>

namespace tolvane::host::commands {

inline void PrintJson(const nlohmann::json& document) {
    std::cout << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

}  // namespace tolvane::host::commands
