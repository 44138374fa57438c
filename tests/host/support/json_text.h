// The JSON the program writes, read back by the tests through one function
// compiled once: nlohmann::json's parser costs every file that instantiates
// it more than a second of compiling.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tolvane::testing {

// As nlohmann::json::parse: throws on a text that is not one JSON value.
nlohmann::json ParseJson(const std::string& text);
// A value that is_discarded() for a text that is not one JSON value.
nlohmann::json ParseJsonOrDiscarded(const std::string& text);

}  // namespace tolvane::testing
