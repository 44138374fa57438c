// The module's version, as the title bar, the activity note and the plug-in's
// module information show it.
#pragma once

#include <string_view>

namespace tolvane {

inline constexpr std::string_view kModuleVersion = "V3.00";

}  // namespace tolvane
