// The one order of callers listed by name, wherever they are listed: the
// names folded as a run matches them (ASCII letters without case, as the name
// indexes order them), then byte by byte, so that names alike but for case
// keep one order on every page, either way round, in every user base.
#pragma once

#include <string_view>

#include "host/base/ascii_text.h"

namespace tolvane::host::userbase {

// Negative, 0 or positive; 0 only for the same bytes.
constexpr int CompareNames(std::string_view a, std::string_view b) {
    if (const int folded = base::CompareWithoutAsciiCase(a, b); folded != 0) return folded;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

constexpr bool NameBefore(std::string_view a, std::string_view b) { return CompareNames(a, b) < 0; }

}  // namespace tolvane::host::userbase
