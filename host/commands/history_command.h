// `tolvane history`, and `messages` in a table, CSV or JSON: the saved
// level changes and the posted messages listed. Each returns the exit
// status, or throws HostError with the one-line reason it cannot do its work.
#pragma once

#include <optional>
#include <string>

namespace tolvane::host::commands {

struct ListOptions {
    std::string dir;
    std::optional<std::string> user;
    std::optional<std::string> since;  // history only
    std::string format = "table";      // table, csv or json
};
int ListHistory(const ListOptions& options);
// The messages in a table, CSV or JSON form.
int ListMessagesAs(const ListOptions& options);

}  // namespace tolvane::host::commands
