// printf-style formatting into a string, as the host's Print and WriteLog
// need it; shared by the bundled host and the in-memory test host.
#pragma once

#include <cstdarg>
#include <string>

namespace tolvane::host::settings {

// The text a printf-style pattern makes of its values; empty for no pattern.
std::string FormatText(const char* pattern, std::va_list values);

}  // namespace tolvane::host::settings
