/*
 * Formats in two passes: one measures the text, the next writes it.
 */
#include "host/settings/format_text.h"

#include <cstdio>

namespace tolvane::host::settings {

std::string FormatText(const char* pattern, std::va_list values) {
    if (pattern == nullptr) return {};
    std::va_list measure;
    // Measuring uses up its list, so it works on a copy and leaves `values` for the second pass.
    va_copy(measure, values);
    const int length = std::vsnprintf(nullptr, 0, pattern, measure);
    va_end(measure);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), pattern, values);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace tolvane::host::settings
