/*
 * Holds the two calls that instantiate nlohmann's parser, one throwing, one with exceptions off.
 */
#include "json_text.h"

namespace tolvane::testing {

nlohmann::json ParseJson(const std::string& text) { return nlohmann::json::parse(text); }

nlohmann::json ParseJsonOrDiscarded(const std::string& text) { return nlohmann::json::parse(text, nullptr, false); }

}  // namespace tolvane::testing
