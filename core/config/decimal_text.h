// The module's own decimal conversion, for readers of TOLVANE.INI without a
// host's: a preview's lookup, and the bundled host's settings reader.
#pragma once

#include <cstdint>

namespace tolvane {

// Optional blanks, an optional sign, then digits up to the first other
// character (no digits give 0); the low 16 bits of the value.
std::int16_t DecimalTextToNumber(const char* text);

}  // namespace tolvane
