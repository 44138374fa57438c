// `tolvane init`, `demo` and `messages`: a BBS directory made, its example
// caller run, and its messages shown. Each returns the exit status, or
// throws HostError with the one-line reason it cannot do its work.
#pragma once

#include <optional>
#include <string>

#include "host/run/run_caller.h"

namespace tolvane::host::commands {

// `empty`: the schema, settings and templates without limits rows or
// callers. `database`: a PostgreSQL connection text for the user base, else
// TOLVANE_DATABASE, else DIR/bbs.db.
int InitBbs(const std::string& dir, bool empty, const std::optional<std::string>& database);
// Runs the demo's example caller with the screen, pause, picture and dry-run
// choices of `shown`; its directory and caller are the demo's own. A
// directory it makes under the temporary folder (no `dir`) is removed at the
// end unless `keep`.
int RunDemo(const std::optional<std::string>& dir, const std::optional<std::string>& database, const run::RunOptions& shown,
            bool keep);
int ListMessages(const std::string& dir, const std::optional<std::string>& user);

}  // namespace tolvane::host::commands
