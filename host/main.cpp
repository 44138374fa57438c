// tolvane: runs the TOLVANE module for a caller on a BBS directory.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/host_error.h"
#include "host/base/shown_text.h"
#include "host/commands/audit_command.h"
#include "host/commands/check_command.h"
#include "host/commands/command.h"
#include "host/commands/command_line_mistakes.h"
#include "host/commands/demo_command.h"
#include "host/commands/door_command.h"
#include "host/commands/door_setup_command.h"
#include "host/commands/history_command.h"
#include "host/commands/import_command.h"
#include "host/commands/init_command.h"
#include "host/commands/messages_command.h"
#include "host/commands/run_command.h"
#include "host/commands/serve_command.h"
#include "tolvane/tolvane.h"

namespace {

namespace commands = tolvane::host::commands;
using commands::Command;

constexpr int kExitCannotRun = 1;
constexpr int kExitBadUsage = 2;
// A run the sysop broke off with Ctrl-C (SIGINT), which the run engine fails
// with a Failure of kind kInterrupted: nothing of it is saved.
constexpr int kExitInterrupted = 130;

// The longest error line, in characters; a reason that quotes some long
// outside text is cut rather than flooding the terminal.
constexpr std::size_t kMaxReasonCharacters = 500;

// The commands in the order the program's help lists them; each declares
// its own options.
constexpr const Command* kCommands[] = {
    &commands::kInitCommand,
    &commands::kRunCommand,
    &commands::kDemoCommand,
    &commands::kMessagesCommand,
    &commands::kCheckCommand,
    &commands::kHistoryCommand,
    &commands::kAuditCommand,
    &commands::kDoorCommand,
    &commands::kDoorSetupCommand,
    &commands::kImportCommand,
    &commands::kServeCommand,
};

// The first word when it is meant as a command but names none.
std::optional<std::string_view> UnknownCommand(int argc, char** argv, const CLI::App& app) {
    if (argc < 2 || argv[1][0] == '-') return std::nullopt;
    for (const CLI::App* command : app.get_subcommands({}))
        if (command->get_name() == argv[1]) return std::nullopt;
    return std::string_view(argv[1]);
}

// The exit status of a command that failed: 2 for a command line refused,
// 130 for a run broken off, 1 for anything else.
int ExitStatusOf(tolvane::host::FailureKind kind) {
    if (kind == tolvane::host::FailureKind::kUsage) return kExitBadUsage;
    if (kind == tolvane::host::FailureKind::kInterrupted) return kExitInterrupted;
    return kExitCannotRun;
}

int ReportFailure(std::string_view reason, int status) {
    // A reason may quote a caller's name: it cannot forge a line of its own.
    std::cerr << "tolvane: " << tolvane::host::base::TerminalLines(reason, kMaxReasonCharacters) << "\n";
    return status;
}

// The command the first word names, or none.
const Command* NamedCommand(int argc, char** argv) {
    if (argc < 2) return nullptr;
    for (const Command* command : kCommands)
        if (std::strcmp(argv[1], command->name) == 0) return command;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // The summary goes out a line at a time, not a piece at a time.
    std::setvbuf(stderr, nullptr, _IOLBF, BUFSIZ);
    std::cerr.unsetf(std::ios_base::unitbuf);
    // The words after "--" belong to the module, whatever they look like.
    char** const wordsStart = std::find_if(argv + 1, argv + argc, [](const char* a) { return std::strcmp(a, "--") == 0; });
    const int parsedCount = static_cast<int>(wordsStart - argv);
    const std::vector<std::string> words(wordsStart == argv + argc ? wordsStart : wordsStart + 1, argv + argc);

    CLI::App app{"Runs the TOLVANE ratio module for the callers of a BBS directory.", "tolvane"};
    app.set_version_flag("--version", "tolvane " TOLVANE_PROGRAM_VERSION " (module " TOLVANE_MODULE_NAME
                                      " " TOLVANE_MODULE_VERSION ")");
    app.require_subcommand(1);
    app.failure_message([](const CLI::App*, const CLI::Error& error) {
        return "tolvane: " + tolvane::host::base::Abbreviate(tolvane::host::base::EscapeForTerminal(error.what()), kMaxReasonCharacters) +
               " (see --help)\n";
    });

    // Only the command the first word names gets its options: the program's
    // help lists every command by its description alone, and a run does not
    // pay for building the parsers of the commands it is not.
    const Command* const named = NamedCommand(parsedCount, argv);
    commands::Perform perform;
    for (const Command* command : kCommands) {
        CLI::App* subcommand = app.add_subcommand(command->name, command->description);
        if (command == named) perform = command->declareOptions(*subcommand);
    }

    if (const auto command = UnknownCommand(parsedCount, argv, app))
        return ReportFailure(commands::UnknownCommandLine(*command, app), kExitBadUsage);
    try {
        app.parse(parsedCount, argv);
    } catch (const CLI::ParseError& error) {
        if (named != nullptr && error.get_exit_code() != 0) {
            const std::vector<std::string> commandWords(argv + 2, argv + parsedCount);
            if (const auto unknown = commands::UnknownOptionLine(commandWords, *app.get_subcommand(named->name)))
                return ReportFailure(*unknown, kExitBadUsage);
        }
        return app.exit(error) == 0 ? 0 : kExitBadUsage;
    }
    // A parse without --help or --version has found the named command.
    if (named == nullptr) return ReportFailure("no command given (see tolvane --help)", kExitBadUsage);
    if (!words.empty() && !named->takesWords)
        return ReportFailure("words after -- are for the run command only (see --help)", kExitBadUsage);

    try {
        return perform(words);
    } catch (const tolvane::host::HostError& error) {
        return ReportFailure(error.what(), ExitStatusOf(error.Error().kind));
    } catch (const std::exception& error) {
        return ReportFailure(error.what(), kExitCannotRun);
    }
}
