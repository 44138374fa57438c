#include "host/commands/demo_command.h"

#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "host/base/host_error.h"
#include "host/base/shown_text.h"
#include "host/commands/sample_bbs.h"
#include "host/commands/shared_options.h"
#include "host/run/run_caller.h"

namespace tolvane::host::commands {
namespace {

// Where the demo makes its directory: $TMPDIR, or /tmp when that names no
// directory.
std::filesystem::path TemporaryFolder() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (!error && std::filesystem::is_directory(folder, error)) return folder;
    return "/tmp";
}

// A new, empty directory for the demo.
std::string MakeDemoDirectory() {
    std::string path = (TemporaryFolder() / "tolvane-XXXXXX").string();
    if (::mkdtemp(path.data()) == nullptr) throw HostError("cannot create a directory for the demo in " + path);
    return path;
}

// What the command line sets.
struct DemoLine {
    std::optional<std::string> dir;
    std::optional<std::string> database;
    run::RunOptions shown;
    bool keep = false;
};

// Runs the demo's example caller with the screen, pause, picture and dry-run
// choices of `shown`; its directory and caller are the demo's own. A
// directory it makes under the temporary folder (no `dir`) is removed at the
// end unless `keep`.
int RunDemo(const std::optional<std::string>& dir, const std::optional<std::string>& database,
            const run::RunOptions& shown, bool keep) {
    const std::string demoDir = dir ? *dir : MakeDemoDirectory();
    // A directory the demo made for itself goes with it, however the demo ends.
    const bool removed = !dir && !keep;
    const std::unique_ptr<const std::string, void (*)(const std::string*)> removal(
        removed ? &demoDir : nullptr, [](const std::string* made) {
            std::error_code ignored;
            std::filesystem::remove_all(*made, ignored);
        });
    CreateSampleBbs(demoDir, SampleContent::kSampleCallers, database).OrThrow();
    run::RunOptions options = shown;
    options.dir = demoDir;
    options.user = kExampleCaller;
    const int status = run::RunCaller(options).OrThrow();
    // Said after the run: the caller's screen begins by clearing the terminal.
    const std::string shownDir = base::EscapeForTerminal(demoDir);
    std::cerr << "tolvane: the demo BBS directory is " << shownDir;
    if (removed) std::cerr << "; it goes as the demo ends (tolvane demo --keep keeps it)\n";
    else if (options.dryRun) std::cerr << "; the dry run left it as tolvane init made it\n";
    else std::cerr << "; its message: tolvane messages " << shownDir << "\n";
    return status;
}

Perform DeclareDemoOptions(CLI::App& command) {
    const auto line = std::make_shared<DemoLine>();
    command.add_option("--dir", line->dir, "Create the demo here in place of a new temporary directory.");
    AddScreenOptions(command, line->shown);
    command.add_option("--database", line->database, kDatabaseHelp)->type_name("CONNECTION");
    command.add_flag("--keep", line->keep,
                     "Keep the temporary directory the demo makes, to look at or run again (a --dir is always kept).");
    return [line](std::vector<std::string>) { return RunDemo(line->dir, line->database, line->shown, line->keep); };
}

}  // namespace

const Command kDemoCommand{.name = "demo",
                           .description = "Create a demo BBS directory and run the module for its example caller.",
                           .declareOptions = DeclareDemoOptions};

}  // namespace tolvane::host::commands
