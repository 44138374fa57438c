// Comparing a text with its expected shape, where each '#' stands for a digit
// (a time stamp, say) and every other character for itself.
#pragma once

#include <string_view>

namespace tolvane::testing {

inline bool MatchesShape(std::string_view text, std::string_view shape) {
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == '#' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
}

}  // namespace tolvane::testing
