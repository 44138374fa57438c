/*
 * Makes a sample BBS directory, runs its example caller in one, and lists the messages in a user
 * base. InitBbs and RunDemo both build the directory through CreateSampleBbs, and RunDemo then
 * passes it to RunCaller with the caller's display choices. Failures travel as HostError through
 * OrThrow, so a normal return carries the exit status. Names and message texts are escaped or
 * converted before they are printed, since control characters in them could otherwise drive the
 * terminal.
 */
#include "host/commands/bbs_commands.h"

#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

#include "host/base/cp437.h"
#include "host/base/host_error.h"
#include "host/base/shown_text.h"
#include "host/bbsdir/bbs_dir.h"
#include "host/bbsdir/database_choice.h"
#include "host/commands/sample_bbs.h"
#include "host/userbase_open/command_user_base.h"
#include "host/userbase_open/user_base_store.h"

namespace tolvane::host::commands {
namespace {

// Where the demo makes its directory: $TMPDIR, or /tmp when that names no
// directory.
std::filesystem::path TemporaryFolder() {
    std::error_code error;
    // The error form of the call reports an unusable $TMPDIR through `error` instead of throwing,
    // which leaves room for the /tmp fallback.
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (!error && std::filesystem::is_directory(folder, error)) return folder;
    return "/tmp";
}

// A new, empty directory for the demo.
std::string MakeDemoDirectory() {
    // mkdtemp writes the chosen name over the X's, so `path` is the real directory on return. It
    // must be a modifiable string of its own, not a temporary.
    std::string path = (TemporaryFolder() / "tolvane-XXXXXX").string();
    if (::mkdtemp(path.data()) == nullptr) throw HostError("cannot create a directory for the demo in " + path);
    return path;
}

}  // namespace

int InitBbs(const std::string& dir, bool empty, const std::optional<std::string>& database) {
    const std::vector<std::string> made =
        commands::CreateSampleBbs(dir, empty ? SampleContent::kEmpty : SampleContent::kSampleCallers, database)
            .OrThrow();
    const bbsdir::BbsLayout layout = bbsdir::LayoutOf(dir);
    const std::string root = base::EscapeForTerminal(layout.root.string());
    std::cout << "Created the BBS directory " << root << ":\n";
    for (const std::string& line : made) std::cout << "  " << base::EscapeForTerminal(line) << "\n";
    if (empty) {
        // Read back from the directory just made rather than taken from `database`, which may be
        // unset while the choice came from elsewhere. It decides whether the hint names psql or
        // sqlite3.
        const bbsdir::DatabaseChoice choice = bbsdir::ReadDatabaseChoice(layout).OrThrow();
        std::cout << "Next: set the tiers in pex/TOLVANE.INI, then add limits rows and callers with\n"
                  << (choice.postgres ? "  psql on " + base::EscapeForTerminal(userbase_open::DescribeUserBase(layout, choice).OrThrow())
                                      : "  sqlite3 " + root + "/bbs.db")
                  << "\nand run one: tolvane run " << root << " --user NAME (the README's \"Your own BBS\").\n";
    }
    return 0;
}

int RunDemo(const std::optional<std::string>& dir, const std::optional<std::string>& database, const run::RunOptions& shown,
            bool keep) {
    const std::string demoDir = dir ? *dir : MakeDemoDirectory();
    // A directory the demo made for itself goes with it, however the demo ends.
    const bool removed = !dir && !keep;
    // Used as a scope guard, not as an owner: the deleter removes the directory and leaves the
    // string alone. It is skipped for a null pointer, so a given or kept directory stays. demoDir
    // is declared earlier and so outlives it, and the guard is set before CreateSampleBbs, so a
    // half-made directory goes too when that throws.
    const std::unique_ptr<const std::string, void (*)(const std::string*)> removal(
        removed ? &demoDir : nullptr, [](const std::string* made) {
            std::error_code ignored;
            std::filesystem::remove_all(*made, ignored);
        });
    commands::CreateSampleBbs(demoDir, commands::SampleContent::kSampleCallers, database).OrThrow();
    run::RunOptions options = shown;
    // Overwritten after the copy, so whatever directory or caller `shown` carries has no effect on
    // the demo.
    options.dir = demoDir;
    options.user = commands::kExampleCaller;
    const int status = run::RunCaller(options).OrThrow();
    // Said after the run: the caller's screen begins by clearing the terminal.
    const std::string shownDir = base::EscapeForTerminal(demoDir);
    std::cerr << "tolvane: the demo BBS directory is " << shownDir;
    // The directory still exists when this is printed; the guard removes it as the function
    // returns.
    if (removed) std::cerr << "; it goes as the demo ends (tolvane demo --keep keeps it)\n";
    else if (options.dryRun) std::cerr << "; the dry run left it as tolvane init made it\n";
    else std::cerr << "; its message: tolvane messages " << shownDir << "\n";
    return status;
}

int ListMessages(const std::string& dir, const std::optional<std::string>& user) {
    const userbase_open::OpenedUserBase userBase =
        userbase_open::OpenUserBaseFor(dir, userbase::UserBase::Access::kReadOnly);
    // Comes before the listing so that a name that fails this check ends in an error rather than
    // in "No messages to" that name.
    userbase_open::RequireCaller(userBase, user);
    const std::vector<userbase::MessageRow> messages = userBase.base->ListMessages(user).OrThrow();
    for (const userbase::MessageRow& message : messages) {
        std::cout << "Message " << message.id << "  area " << message.area << "  flags "
                  << int{message.flags} << "  posted " << message.postedAt << "\n"
                  << "From:    " << base::EscapeForTerminal(message.sender) << "\n"
                  << "To:      " << base::EscapeForTerminal(message.recipient) << "\n"
                  << "Subject: " << base::EscapeForTerminal(message.subject) << "\n\n"
                  << base::MessageBodyText(message.body) << "\n\n";
    }
    if (messages.empty())
        std::cout << "No messages" << (user ? " to " + base::EscapeForTerminal(*user) : std::string()) << ".\n";
    return 0;
}

}  // namespace tolvane::host::commands
