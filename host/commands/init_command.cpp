/*
 * Creates a BBS directory from the command line and tells the user what was made.
 * DeclareInitOptions binds the options to a shared InitLine and returns the action that runs after
 * parsing. That action calls InitBbs, which leaves the making to CreateSampleBbs, prints its lines
 * and, for an empty base, adds the next steps.
 */
#include "host/commands/init_command.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/base/host_error.h"
#include "host/base/shown_text.h"
#include "host/bbsdir/bbs_dir.h"
#include "host/bbsdir/database_choice.h"
#include "host/commands/sample_bbs.h"
#include "host/commands/shared_options.h"
#include "host/userbase_open/user_base_store.h"

namespace tolvane::host::commands {
namespace {

// What the command line sets.
struct InitLine {
    std::string dir;
    bool empty = false;
    // Unset unless --database is given, which lets CreateSampleBbs tell a named database from one
    // it has to look up.
    std::optional<std::string> database;
};

// `empty`: the schema, settings and templates without limits rows or
// callers. `database`: a PostgreSQL connection text for the user base, else
// TOLVANE_DATABASE, else DIR/bbs.db.
int InitBbs(const std::string& dir, bool empty, const std::optional<std::string>& database) {
    // A failure throws here, so the "Created" text below is printed for a finished directory and
    // not for a half-made one.
    const std::vector<std::string> made =
        CreateSampleBbs(dir, empty ? SampleContent::kEmpty : SampleContent::kSampleCallers, database)
            .OrThrow();
    const bbsdir::BbsLayout layout = bbsdir::LayoutOf(dir);
    const std::string root = base::EscapeForTerminal(layout.root.string());
    std::cout << "Created the BBS directory " << root << ":\n";
    for (const std::string& line : made) std::cout << "  " << base::EscapeForTerminal(line) << "\n";
    if (empty) {
        // Read back from the directory instead of taken from `database`, since without --database
        // the base may still come from TOLVANE_DATABASE. The hint then names psql or sqlite3 to
        // suit.
        const bbsdir::DatabaseChoice choice = bbsdir::ReadDatabaseChoice(layout).OrThrow();
        std::cout << "Next: set the tiers in pex/TOLVANE.INI, then add limits rows and callers with\n"
                  << (choice.postgres ? "  psql on " + base::EscapeForTerminal(userbase_open::DescribeUserBase(layout, choice).OrThrow())
                                      : "  sqlite3 " + root + "/bbs.db")
                  << "\nand run one: tolvane run " << root << " --user NAME (the README's \"Your own BBS\").\n";
    }
    return 0;
}

Perform DeclareInitOptions(CLI::App& command) {
    // Shared with the returned action: CLI11 fills the fields after this function has returned, so
    // locals would be gone by then.
    const auto line = std::make_shared<InitLine>();
    command.footer("With --database, an empty database gets the tables, and without --empty the sample callers (a "
                   "BBS's own database wants --empty); a database whose tables another BBS directory made is shared "
                   "as it is.");
    command.add_option("DIR", line->dir, "The directory to create; must not exist or be empty.")->required();
    command.add_flag("--empty", line->empty,
                     "No limits rows and no callers: the schema, TOLVANE.INI and the templates, to start your own BBS.");
    command.add_option("--database", line->database, kDatabaseHelp)->type_name("CONNECTION");
    return [line](std::vector<std::string>) { return InitBbs(line->dir, line->empty, line->database); };
}

}  // namespace

const Command kInitCommand{.name = "init",
                           .description = "Create a BBS directory with sample content.",
                           .declareOptions = DeclareInitOptions};

}  // namespace tolvane::host::commands
