// `tolvane serve`: the sysop's read-only view of a BBS directory in a
// browser. Returns the exit status once stopped, or throws HostError with
// the one-line reason it cannot start (UsageError for an address that needs
// a token and has none).
#pragma once

#include <optional>
#include <string>

namespace tolvane::commands {

struct ServeOptions {
    std::string dir;
    std::string listen;                   // ADDRESS:PORT
    std::optional<std::string> tokenFile;
};

int ServeBoard(const ServeOptions& options);

}  // namespace tolvane::commands
