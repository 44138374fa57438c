// `tolvane check`: what a run would make of a BBS directory, changing
// nothing. Returns the exit status, or throws HostError with the one-line
// reason it cannot do its work.
#pragma once

#include <optional>
#include <string>

namespace tolvane::host::commands {

struct CheckOptions {
    std::string dir;
    std::optional<std::string> iniPath;  // DIR/pex/TOLVANE.INI when unset
    std::string format = "text";         // text or json
    bool strict = false;                 // warnings fail the check too
};
// 0 with no errors, 1 with errors (or warnings when strict).
int CheckBbs(const CheckOptions& options);

}  // namespace tolvane::host::commands
