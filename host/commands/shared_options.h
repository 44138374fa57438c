// The options and help texts that several commands share, declared one way.
#pragma once

#include <CLI/CLI.hpp>

#include "host/run/run_caller.h"

namespace tolvane::host::commands {

// --picture, of run, demo and door.
inline constexpr const char* kPictureHelp =
    "Also draw what the caller saw as a PNG, one image per screen page (FILE-1.png, FILE-2.png ... "
    "when there are several), 80 columns of the CP437 8x16 font.";

// --database, of init and demo.
inline constexpr const char* kDatabaseHelp =
    "Keep the user base in this PostgreSQL database (a libpq URI or keyword string) in place of "
    "DIR/bbs.db; DIR/tolvane.conf names it from then on. Default: TOLVANE_DATABASE, else DIR/bbs.db.";

// The options that choose how the caller's screen is shown, shared by run and demo.
void AddScreenOptions(CLI::App& command, run::RunOptions& options);

}  // namespace tolvane::host::commands
