// Whether the user lets the program colour what it writes to a terminal:
// NO_COLOR set to any text but the empty one says no.
#pragma once

#include <cstdlib>

namespace tolvane::host::terminal {

inline bool ColourWanted() {
    const char* noColor = std::getenv("NO_COLOR");
    return noColor == nullptr || noColor[0] == '\0';
}

}  // namespace tolvane::host::terminal
