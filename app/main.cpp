// tolvane: runs the TOLVANE module for a caller on a BBS directory.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string_view>

#include "commands/audit_command.h"
#include "commands/commands.h"
#include "host_error.h"
#include "commands/node_number.h"
#include "text/shown_text.h"
#include "tolvane/tolvane.h"

namespace {

constexpr int kExitCannotRun = 1;
constexpr int kExitBadUsage = 2;

constexpr const char* kScreenHelp =
    "ansi, plain, raw or bbs (default: ansi on a terminal without NO_COLOR, else plain). bbs is the "
    "stream a BBS terminal takes: CP437 bytes, ANSI-BBS colours, CR LF; use it when tolvane runs as a "
    "door with stdin and stdout on the caller's connection.";
// Shared by AddScreenOptions and AddDoorOptions, since a door takes --picture but neither --screen
// nor --no-pause.
constexpr const char* kPictureHelp =
    "Also draw what the caller saw as a PNG, one image per screen page (FILE-1.png, FILE-2.png ... "
    "when there are several), 80 columns of the CP437 8x16 font.";

// The options that choose how the caller's screen is shown, shared by run and demo.
void AddScreenOptions(CLI::App& command, std::string& screenName, tolvane::commands::RunOptions& run) {
    // The four names must match what ParseScreenMode accepts, because ChooseScreen passes over a
    // name that does not parse and leaves the mode as it was.
    command.add_option("--screen", screenName, kScreenHelp)->check(CLI::IsMember({"ansi", "plain", "raw", "bbs"}));
    command.add_flag("--no-pause", run.noPause, "Never wait for Enter.");
    command.add_option("--picture", run.picturePath, kPictureHelp)->type_name("FILE.png");
    command.add_flag("--dry-run", run.dryRun,
                     "Run the module exactly as it would run, but keep every effect in memory: nothing in the "
                     "BBS directory changes, and the summary says what a run would save.");
}
// The longest error line, in characters; a reason that quotes some long
// outside text is cut rather than flooding the terminal.
constexpr std::size_t kMaxReasonCharacters = 500;

// The node as a decimal number from 1 to 32767. The help shows the range in
// words, not as a type.
CLI::Validator NodeNumber() {
    // CLI11 takes an empty string from the validator function as approval and any other text as
    // the error to show.
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            if (tolvane::commands::ParseNodeNumber(text)) return {};
            // This only chooses the wording of a refusal already decided. 40000 is all digits and
            // is called out of range; 12x and -5 are called no number. all_of is true for an empty
            // text, so that case is ruled out first.
            const bool digits =
                !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (!digits) return text + " is not a number; give a node from 1 to 32767 in decimal";
            return text + " is outside 1..32767";
        },
        "");
}

// The first word when it is meant as a command but names none.
std::optional<std::string_view> UnknownCommand(int argc, char** argv, const CLI::App& app) {
    // A first word that starts with a dash is an option, such as --version, and is left to CLI11;
    // with no word at all CLI11 reports the missing command.
    if (argc < 2 || argv[1][0] == '-') return std::nullopt;
    // The empty filter makes CLI11 return each registered subcommand. Called without an argument,
    // it would return the ones parsed so far, which is none at this point.
    for (const CLI::App* command : app.get_subcommands({}))
        if (command->get_name() == argv[1]) return std::nullopt;
    return std::string_view(argv[1]);
}

// "init, run, demo and messages": the commands as a sentence names them.
std::string CommandNames(const CLI::App& app) {
    const std::vector<const CLI::App*> commands = app.get_subcommands({});
    std::string names;
    for (std::size_t i = 0; i < commands.size(); ++i)
        names += (i == 0 ? "" : i + 1 == commands.size() ? " and " : ", ") + commands[i]->get_name();
    return names;
}

int FailWith(std::string_view reason, int status) {
    // A reason may quote a caller's name: it stays one line all the same.
    std::cerr << "tolvane: "
              << tolvane::text::Abbreviate(tolvane::text::EscapeForTerminal(reason), kMaxReasonCharacters) << "\n";
    return status;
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
        return "tolvane: " + tolvane::text::Abbreviate(tolvane::text::EscapeForTerminal(error.what()), kMaxReasonCharacters) +
               " (see --help)\n";
    });

    constexpr const char* kDatabaseHelp =
        "Keep the user base in this PostgreSQL database (a libpq URI or keyword string) in place of "
        "DIR/bbs.db; DIR/tolvane.conf names it from then on. Default: TOLVANE_DATABASE, else DIR/bbs.db.";
    std::string initDir;
    bool initEmpty = false;
    std::optional<std::string> initDatabase;
    CLI::App* init = app.add_subcommand("init", "Create a BBS directory with sample content.");
    init->footer("With --database, an empty database gets the tables and the sample callers; a database whose "
                 "tables another BBS directory made is shared as it is.");
    init->add_option("DIR", initDir, "The directory to create; must not exist or be empty.")->required();
    init->add_flag("--empty", initEmpty,
                   "No limits rows and no callers: the schema, TOLVANE.INI and the templates, to start your own BBS.");
    init->add_option("--database", initDatabase, kDatabaseHelp)->type_name("CONNECTION");

    tolvane::commands::RunOptions run;
    std::string screenName;
    CLI::App* runCommand = app.add_subcommand("run", "Run the module once for a caller.");
    runCommand->footer("Words after -- are handed to the module as its command-line words after word 0.");
    runCommand->add_option("DIR", run.dir, "The BBS directory.")->required();
    runCommand->add_option("--user", run.user, "The caller's name (letters compared without case).")->required();
    std::string nodeText = "1";
    runCommand->add_option("--node", nodeText, "The node the caller is on, 1..32767, in decimal (default 1).")
        ->type_name("N")
        ->check(NodeNumber());
    runCommand->add_option("--node-wait", run.nodeWaitSeconds,
                           "Seconds to wait while another run holds the node before giving up.")
        ->check(CLI::Range(0, 3600))
        ->capture_default_str();
    AddScreenOptions(*runCommand, screenName, run);
    runCommand->add_option("--trace", run.tracePath, "Write each host operation the module calls to FILE as JSON Lines.")
        ->type_name("FILE");
    runCommand->add_option("--module", run.modulePath, "The module to load (default: the one installed beside tolvane).")
        ->type_name("PATH");

    std::optional<std::string> demoDir;
    CLI::App* demo = app.add_subcommand("demo", "Create a demo BBS directory and run the module for its example caller.");
    demo->add_option("--dir", demoDir, "Create the demo here in place of a new temporary directory.");
    tolvane::commands::RunOptions demoRun;
    std::string demoScreenName;
    AddScreenOptions(*demo, demoScreenName, demoRun);
    std::optional<std::string> demoDatabase;
    demo->add_option("--database", demoDatabase, kDatabaseHelp)->type_name("CONNECTION");

    tolvane::commands::ListOptions messagesList;
    messagesList.format = "text";
    CLI::App* messages = app.add_subcommand("messages", "Show the posted messages, oldest first.");
    messages->add_option("DIR", messagesList.dir, "The BBS directory.")->required();
    messages->add_option("--user", messagesList.user, "Only the messages to this caller (who must exist).");
    messages->add_option("--format", messagesList.format,
                         "text (each message with its body), table (one line each), csv or json (with the bodies)")
        ->check(CLI::IsMember({"text", "table", "csv", "json"}))
        ->capture_default_str();

    tolvane::commands::CheckOptions check;
    CLI::App* checkCommand = app.add_subcommand(
        "check", "Find what a run would make of TOLVANE.INI, the limits, the callers and the templates; changes nothing.");
    checkCommand->footer("Exit status: 0 with no errors, 1 with errors (or warnings with --strict), 2 for bad options.");
    checkCommand->add_option("DIR", check.dir, "The BBS directory.")->required();
    checkCommand->add_option("--ini", check.iniPath, "Check this file in place of DIR/pex/TOLVANE.INI.")->type_name("FILE");
    checkCommand->add_option("--format", check.format, "text or json")
        ->check(CLI::IsMember({"text", "json"}))
        ->capture_default_str();
    checkCommand->add_flag("--strict", check.strict, "Warnings count as errors for the exit status.");

    tolvane::commands::ListOptions history;
    CLI::App* historyCommand = app.add_subcommand("history", "Show the saved changes of callers' levels, oldest first.");
    historyCommand->add_option("DIR", history.dir, "The BBS directory.")->required();
    historyCommand->add_option("--user", history.user, "Only the changes of this caller (who must exist).");
    historyCommand->add_option("--since", history.since, "Only the changes at or after this UTC date or time.")
        ->type_name("DATE");
    historyCommand->add_option("--format", history.format, "table, csv or json")
        ->check(CLI::IsMember({"table", "csv", "json"}))
        ->capture_default_str();

    tolvane::commands::AuditOptions audit;
    CLI::App* auditCommand = app.add_subcommand(
        "audit", "Show every caller's standing and what the next run would do, running nobody.");
    auditCommand->footer("With --ini or --limits each row also shows the outcome under the policy in force, and the "
                         "summary counts the callers whose outcome the proposal changes.");
    auditCommand->add_option("DIR", audit.dir, "The BBS directory.")->required();
    auditCommand->add_option("--ini", audit.iniPath, "Evaluate this TOLVANE.INI in place of DIR's.")->type_name("FILE");
    auditCommand->add_option("--limits", audit.limitsPath,
                             "Evaluate this limits table: CSV with the columns level, time_limit, free_download_kb, "
                             "ratio_percent and optionally position.")
        ->type_name("FILE");
    const std::map<std::string, tolvane::audit::Only> auditFilters = {
        {"all", tolvane::audit::Only::kAll},
        {"changes", tolvane::audit::Only::kChanges},
        {"at-risk", tolvane::audit::Only::kAtRisk}};
    std::string auditOnly = "all";
    auditCommand->add_option("--only", auditOnly,
                             "all, changes (callers whose next run changes their level) or at-risk (callers "
                             "who keep their level within --near percent of a limit).")
        ->check(CLI::IsMember({"all", "changes", "at-risk"}))
        ->capture_default_str();
    auditCommand->add_option("--near", audit.nearPercent, "The share of a limit that counts as near, 0 to 100.")
        ->type_name("PERCENT")
        ->check(CLI::Range(0, 100))
        ->capture_default_str();
    const std::map<std::string, tolvane::audit::Format> auditFormats = {
        {"table", tolvane::audit::Format::kTable},
        {"csv", tolvane::audit::Format::kCsv},
        {"json", tolvane::audit::Format::kJson}};
    std::string auditFormat = "table";
    auditCommand->add_option("--format", auditFormat,
                             "table (aligned for a terminal), csv (RFC 4180, with a header) or json (JSON Lines).")
        ->check(CLI::IsMember({"table", "csv", "json"}))
        ->capture_default_str();
    auditCommand->add_option("--output", audit.outputPath, "Write the report to FILE in place of stdout.")
        ->type_name("FILE");
    auditCommand->add_option("--module", audit.modulePath, "The module to preview with (default: the one installed beside tolvane).")
        ->type_name("PATH");

    if (const auto command = UnknownCommand(parsedCount, argv, app))
        return FailWith("unknown command \"" + std::string(*command) +
                            "\"; the commands are " + CommandNames(app) + " (see tolvane --help)",
                        kExitBadUsage);
    try {
        app.parse(parsedCount, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : kExitBadUsage;
    }
    if (!words.empty() && !runCommand->parsed())
        return FailWith("words after -- are for the run command only (see --help)", kExitBadUsage);

    // CLI11 has checked the name already.
    auto chooseScreen = [](const std::string& name, tolvane::commands::RunOptions& options) {
        tolvane::screen::ScreenMode mode;
        if (tolvane::screen::ParseScreenMode(name, mode)) options.screenMode = mode;
    };
    try {
        if (init->parsed()) return tolvane::commands::InitBbs(initDir, initEmpty, initDatabase);
        if (demo->parsed()) {
            chooseScreen(demoScreenName, demoRun);
            return tolvane::commands::RunDemo(demoDir, demoDatabase, demoRun);
        }
        if (messages->parsed())
            return messagesList.format == "text"
                       ? tolvane::commands::ListMessages(messagesList.dir, messagesList.user)
                       : tolvane::commands::ListMessagesAs(messagesList);
        if (checkCommand->parsed()) return tolvane::commands::CheckBbs(check);
        if (historyCommand->parsed()) return tolvane::commands::ListHistory(history);
        if (auditCommand->parsed()) {
            audit.only = auditFilters.at(auditOnly);
            audit.format = auditFormats.at(auditFormat);
            return tolvane::commands::RunAudit(audit);
        }
        chooseScreen(screenName, run);
        run.words = words;
        run.node = *tolvane::commands::ParseNodeNumber(nodeText);
        return tolvane::commands::RunCaller(run);
    } catch (const tolvane::UsageError& error) {
        return FailWith(error.what(), kExitBadUsage);
    } catch (const std::exception& error) {
        return FailWith(error.what(), kExitCannotRun);
    }
}
