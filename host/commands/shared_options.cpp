/*
 * Binds the options about the caller's screen straight to the fields of a RunOptions, so that
 * parsing a command line fills them with no copying step after it. The words of the mode option
 * are mapped to the terminal's screen modes by a list of choices.
 */
#include "host/commands/shared_options.h"

#include "host/commands/choice_option.h"
#include "host/terminal/screen.h"

namespace tolvane::host::commands {
namespace {

constexpr const char* kScreenHelp =
    "ansi, plain, raw or bbs (default: ansi on a terminal without NO_COLOR, else plain). bbs is the "
    "stream a BBS terminal takes: CP437 bytes, ANSI-BBS colours, CR LF; use it when tolvane runs as a "
    "door with stdin and stdout on the caller's connection.";

}  // namespace

// The flags and the picture option keep references into options, so that object must outlive the
// parsing; a flag that is not given leaves its field as it was.
void AddScreenOptions(CLI::App& command, run::RunOptions& options) {
    AddChoiceOption(command, "--screen", options.screenMode,
                    Choices<terminal::ScreenMode>{{"ansi", terminal::ScreenMode::kAnsi},
                                                  {"plain", terminal::ScreenMode::kPlain},
                                                  {"raw", terminal::ScreenMode::kRaw},
                                                  {"bbs", terminal::ScreenMode::kBbs}},
                    kScreenHelp);
    command.add_flag("--no-pause", options.noPause, "Never wait for Enter.");
    command.add_option("--picture", options.picturePath, kPictureHelp)->type_name("FILE.png");
    command.add_flag("--dry-run", options.dryRun,
                     "Run the module exactly as it would run, but keep every effect in memory: nothing in the "
                     "BBS directory changes, and the summary says what a run would save.");
}

}  // namespace tolvane::host::commands
