// The lines for a mistyped command or option, naming the known one that
// was likely meant, so that the fix can be typed at once.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::host::commands {

// The line for a first word that names no command of `app`.
std::string UnknownCommandLine(std::string_view word, const CLI::App& app);

// The line for the first option among `words` (what follows the command's
// name) that neither `command` nor the program knows, or nullopt when every
// option is known. Asked after a failed parse, so that an unknown option is
// named before what its misspelling left missing.
std::optional<std::string> UnknownOptionLine(const std::vector<std::string>& words, const CLI::App& command);

}  // namespace tolvane::host::commands
