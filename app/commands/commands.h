// The commands of the `tolvane` program. Each returns the exit status,
// or throws HostError with the one-line reason it cannot do its work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "terminal/screen.h"

namespace tolvane::commands {

struct RunOptions {
    std::string dir;
    std::string user;
    std::uint16_t node = 1;
    int nodeWaitSeconds = 10;                      // how long a busy node is waited for
    std::optional<screen::ScreenMode> screenMode;  // chosen from the terminal when unset
    bool noPause = false;
    std::optional<std::string> tracePath;
    std::optional<std::string> modulePath;         // the module beside the program when unset
    std::vector<std::string> words;                // the command-line words after word 0
    std::optional<std::string> picturePath;        // FILE.png: a picture of each page the caller saw
    bool dryRun = false;                           // keep every effect in memory, save nothing
};

int RunCaller(const RunOptions& options);
// `empty`: the schema, settings and templates without limits rows or
// callers. `database`: a PostgreSQL connection text for the user base, else
// TOLVANE_DATABASE, else DIR/bbs.db.
int InitBbs(const std::string& dir, bool empty, const std::optional<std::string>& database);
// Runs the demo's example caller with the screen, pause, picture and dry-run
// choices of `shown`; its directory and caller are the demo's own.
int RunDemo(const std::optional<std::string>& dir, const std::optional<std::string>& database, const RunOptions& shown);
int ListMessages(const std::string& dir, const std::optional<std::string>& user);

struct CheckOptions {
    std::string dir;
    std::optional<std::string> iniPath;  // DIR/pex/TOLVANE.INI when unset
    std::string format = "text";         // text or json
    bool strict = false;                 // warnings fail the check too
};
// 0 with no errors, 1 with errors (or warnings when strict).
int CheckBbs(const CheckOptions& options);

struct ListOptions {
    std::string dir;
    std::optional<std::string> user;
    std::optional<std::string> since;  // history only
    std::string format = "table";      // table, csv or json
};
int ListHistory(const ListOptions& options);
// The messages in a table, CSV or JSON form.
int ListMessagesAs(const ListOptions& options);

// ansi when stdout is a terminal and NO_COLOR is not set, plain otherwise.
screen::ScreenMode DefaultScreenMode();

}  // namespace tolvane::commands
