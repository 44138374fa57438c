// How close a misspelt name comes to a known one, so that a refusal can name
// the callers (or the TOLVANE.INI keys) that were likely meant.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolvane::bbs {

// The letters to change, add or drop to turn one name into the other, ASCII
// letters compared without case.
std::size_t NameDistance(std::string_view a, std::string_view b);

}  // namespace tolvane::bbs
