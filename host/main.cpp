// tolvane: runs the TOLVANE module for a caller on a BBS directory.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string_view>

#include "host/base/host_error.h"
#include "host/base/shown_text.h"
#include "host/commands/audit_command.h"
#include "host/commands/bbs_commands.h"
#include "host/commands/check_command.h"
#include "host/commands/command_line_mistakes.h"
#include "host/commands/door_command.h"
#include "host/commands/history_command.h"
#include "host/commands/import_command.h"
#include "host/commands/node_number.h"
#include "host/commands/serve_command.h"
#include "host/module_loader/lent_records.h"
#include "host/run/run_caller.h"
#include "tolvane/tolvane.h"

namespace {

constexpr int kExitCannotRun = 1;
constexpr int kExitBadUsage = 2;
// A run the sysop broke off with Ctrl-C (SIGINT), which the run engine fails
// with a Failure of kind kInterrupted: nothing of it is saved.
constexpr int kExitInterrupted = 130;

constexpr const char* kScreenHelp =
    "ansi, plain, raw or bbs (default: ansi on a terminal without NO_COLOR, else plain). bbs is the "
    "stream a BBS terminal takes: CP437 bytes, ANSI-BBS colours, CR LF; use it when tolvane runs as a "
    "door with stdin and stdout on the caller's connection.";
constexpr const char* kPictureHelp =
    "Also draw what the caller saw as a PNG, one image per screen page (FILE-1.png, FILE-2.png ... "
    "when there are several), 80 columns of the CP437 8x16 font.";

// The options that choose how the caller's screen is shown, shared by run and demo.
void AddScreenOptions(CLI::App& command, std::string& screenName, tolvane::host::run::RunOptions& run) {
    command.add_option("--screen", screenName, kScreenHelp)->check(CLI::IsMember({"ansi", "plain", "raw", "bbs"}));
    command.add_flag("--no-pause", run.noPause, "Never wait for Enter.");
    command.add_option("--picture", run.picturePath, kPictureHelp)->type_name("FILE.png");
    command.add_flag("--dry-run", run.dryRun,
                     "Run the module exactly as it would run, but keep every effect in memory: nothing in the "
                     "BBS directory changes, and the summary says what a run would save.");
}
const std::string kMaxNodeText = std::to_string(tolvane::host::module_loader::kMaxNode);

// The longest error line, in characters; a reason that quotes some long
// outside text is cut rather than flooding the terminal.
constexpr std::size_t kMaxReasonCharacters = 500;

// The node as a decimal number from 1 to kMaxNode. The help shows the range
// in words, not as a type.
CLI::Validator NodeNumber() {
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            if (tolvane::host::commands::ParseNodeNumber(text)) return {};
            const bool digits =
                !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (!digits) return text + " is not a number; give a node from 1 to " + kMaxNodeText + " in decimal";
            return text + " is outside 1.." + kMaxNodeText;
        },
        "");
}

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

constexpr const char* kDatabaseHelp =
    "Keep the user base in this PostgreSQL database (a libpq URI or keyword string) in place of "
    "DIR/bbs.db; DIR/tolvane.conf names it from then on. Default: TOLVANE_DATABASE, else DIR/bbs.db.";

// What the command line sets, for every command.
struct CommandLine {
    std::string initDir;
    bool initEmpty = false;
    std::optional<std::string> initDatabase;

    tolvane::host::run::RunOptions run;
    std::string screenName;
    std::string nodeText = "1";

    std::optional<std::string> demoDir;
    tolvane::host::run::RunOptions demoRun;
    std::string demoScreenName;
    std::optional<std::string> demoDatabase;
    bool demoKeep = false;

    tolvane::host::commands::ListOptions messages;
    tolvane::host::commands::CheckOptions check;
    tolvane::host::commands::ListOptions history;

    tolvane::host::commands::AuditOptions audit;
    std::string auditOnly = "all";
    std::string auditFormat = "table";
    tolvane::host::commands::ImportOptions import;

    tolvane::host::commands::ServeOptions serve;

    tolvane::host::commands::DoorOptions door;
    std::optional<std::string> doorNodeText;
    std::string doorWriteBack = "none";
    std::string doorName = "alias";
    std::string doorFigures = "dropfile";
};

void AddInitOptions(CLI::App& init, CommandLine& line) {
    init.footer("With --database, an empty database gets the tables and the sample callers; a database whose "
                "tables another BBS directory made is shared as it is.");
    init.add_option("DIR", line.initDir, "The directory to create; must not exist or be empty.")->required();
    init.add_flag("--empty", line.initEmpty,
                  "No limits rows and no callers: the schema, TOLVANE.INI and the templates, to start your own BBS.");
    init.add_option("--database", line.initDatabase, kDatabaseHelp)->type_name("CONNECTION");
}

void AddRunOptions(CLI::App& runCommand, CommandLine& line) {
    tolvane::host::run::RunOptions& run = line.run;
    runCommand.footer("Words after -- are handed to the module as its command-line words after word 0.");
    runCommand.add_option("DIR", run.dir, "The BBS directory.")->required();
    runCommand.add_option("--user", run.user, "The caller's name (letters compared without case).")->required();
    runCommand.add_option("--node", line.nodeText,
                          "The node the caller is on, 1.." + kMaxNodeText + ", in decimal (default 1).")
        ->type_name("N")
        ->check(NodeNumber());
    runCommand.add_option("--node-wait", run.nodeWaitSeconds,
                          "Seconds to wait while another run holds the node before giving up.")
        ->check(CLI::Range(0, 3600))
        ->capture_default_str();
    AddScreenOptions(runCommand, line.screenName, run);
    runCommand.add_option("--trace", run.tracePath, "Write each host operation the module calls to FILE as JSON Lines.")
        ->type_name("FILE");
    runCommand.add_option("--module", run.modulePath, "The module to load (default: the one installed beside tolvane).")
        ->type_name("PATH");
}

void AddDemoOptions(CLI::App& demo, CommandLine& line) {
    demo.add_option("--dir", line.demoDir, "Create the demo here in place of a new temporary directory.");
    AddScreenOptions(demo, line.demoScreenName, line.demoRun);
    demo.add_option("--database", line.demoDatabase, kDatabaseHelp)->type_name("CONNECTION");
    demo.add_flag("--keep", line.demoKeep,
                  "Keep the temporary directory the demo makes, to look at or run again (a --dir is always kept).");
}

void AddMessagesOptions(CLI::App& messages, CommandLine& line) {
    line.messages.format = "text";
    messages.add_option("DIR", line.messages.dir, "The BBS directory.")->required();
    messages.add_option("--user", line.messages.user, "Only the messages to this caller (who must exist).");
    messages.add_option("--format", line.messages.format,
                        "text (each message with its body), table (one line each), csv or json (with the bodies)")
        ->check(CLI::IsMember({"text", "table", "csv", "json"}))
        ->capture_default_str();
}

void AddCheckOptions(CLI::App& checkCommand, CommandLine& line) {
    tolvane::host::commands::CheckOptions& check = line.check;
    checkCommand.footer("Exit status: 0 with no errors, 1 with errors (or warnings with --strict), 2 for bad options.");
    checkCommand.add_option("DIR", check.dir, "The BBS directory.")->required();
    checkCommand.add_option("--ini", check.iniPath, "Check this file in place of DIR/pex/TOLVANE.INI.")->type_name("FILE");
    checkCommand.add_option("--format", check.format, "text or json")
        ->check(CLI::IsMember({"text", "json"}))
        ->capture_default_str();
    checkCommand.add_flag("--strict", check.strict, "Warnings count as errors for the exit status.");
}

void AddHistoryOptions(CLI::App& historyCommand, CommandLine& line) {
    tolvane::host::commands::ListOptions& history = line.history;
    historyCommand.add_option("DIR", history.dir, "The BBS directory.")->required();
    historyCommand.add_option("--user", history.user, "Only the changes of this caller (who must exist).");
    historyCommand.add_option("--since", history.since, "Only the changes at or after this UTC date or time.")
        ->type_name("DATE");
    historyCommand.add_option("--format", history.format, "table, csv or json")
        ->check(CLI::IsMember({"table", "csv", "json"}))
        ->capture_default_str();
}

void AddAuditOptions(CLI::App& auditCommand, CommandLine& line) {
    tolvane::host::commands::AuditOptions& audit = line.audit;
    auditCommand.footer("With --ini or --limits each row also shows the outcome under the policy in force, and the "
                        "summary counts the callers whose outcome the proposal changes.");
    auditCommand.add_option("DIR", audit.dir, "The BBS directory.")->required();
    auditCommand.add_option("--ini", audit.iniPath, "Evaluate this TOLVANE.INI in place of DIR's.")->type_name("FILE");
    auditCommand.add_option("--limits", audit.limitsPath,
                            "Evaluate this limits table: CSV with the columns level, time_limit, free_download_kb, "
                            "ratio_percent and optionally position.")
        ->type_name("FILE");
    auditCommand.add_option("--only", line.auditOnly,
                            "all, changes (callers whose next run changes their level) or at-risk (callers "
                            "who keep their level within --near percent of a limit).")
        ->check(CLI::IsMember({"all", "changes", "at-risk"}))
        ->capture_default_str();
    auditCommand.add_option("--near", audit.nearPercent, "The share of a limit that counts as near, 0 to 100.")
        ->type_name("PERCENT")
        ->check(CLI::Range(0, 100))
        ->capture_default_str();
    auditCommand.add_option("--format", line.auditFormat,
                            "table (aligned for a terminal), csv (RFC 4180, with a header) or json (JSON Lines).")
        ->check(CLI::IsMember({"table", "csv", "json"}))
        ->capture_default_str();
    auditCommand.add_option("--output", audit.outputPath, "Write the report to FILE in place of stdout.")
        ->type_name("FILE");
    auditCommand.add_option("--module", audit.modulePath, "The module to preview with (default: the one installed beside tolvane).")
        ->type_name("PATH");
}

void AddDoorOptions(CLI::App& doorCommand, CommandLine& line) {
    tolvane::host::commands::DoorOptions& door = line.door;
    doorCommand.footer(
        "The caller's row in DIR is made or updated from the drop files' figures, and the run is saved as a run is. "
        "The screen is the bbs stream: on the socket of a DOOR32.SYS of comm type 2, else on stdin and stdout. "
        "Exit status: 0 when the run was saved, 1 for drop files refused (nothing changed) or a run that could not "
        "be saved, 2 for bad options.");
    doorCommand.add_option("DIR", door.run.dir, "The BBS directory of TOLVANE (tolvane init --empty).")->required();
    doorCommand.add_option("DROPFILE", door.dropFiles,
                           "The drop files the host wrote: DOOR.SYS (31 or 52 lines), DOOR32.SYS, CHAIN.TXT, "
                           "DORINFOn.DEF; each figure comes from the file that carries it.")
        ->required();
    doorCommand.add_option("--write-back", line.doorWriteBack,
                           "none (change no host file), door.sys (the new level and minutes into the DOOR.SYS "
                           "given) or moduser (MODUSER.DAT beside the drop files).")
        ->check(CLI::IsMember({"none", "door.sys", "moduser"}))
        ->capture_default_str();
    doorCommand.add_option("--result", door.resultPath,
                           "Also write the outcome to FILE as one JSON object, for a host's own scripts.")
        ->type_name("FILE");
    doorCommand.add_option("--name", line.doorName, "Which of the caller's names is the row's: alias or real.")
        ->check(CLI::IsMember({"alias", "real"}))
        ->capture_default_str();
    doorCommand.add_option("--figures", line.doorFigures,
                           "dropfile (the transfer figures from the drop files) or stored (from the caller's row, "
                           "for a host that writes constants there).")
        ->check(CLI::IsMember({"dropfile", "stored"}))
        ->capture_default_str();
    doorCommand.add_option("--idle-timeout", door.run.idleTimeoutSeconds,
                           "Seconds a wait for Enter lasts before it ends by itself.")
        ->type_name("SECONDS")
        ->check(CLI::Range(1, 86400))
        ->capture_default_str();
    doorCommand.add_option("--node", line.doorNodeText,
                           "The node, 1.." + kMaxNodeText + ", in place of the drop files' (DOOR32.SYS line 11, DOOR.SYS line 4).")
        ->type_name("N")
        ->check(NodeNumber());
    doorCommand.add_flag("--dry-run", door.run.dryRun,
                         "Run as a door would, but keep every effect in memory: neither DIR nor a host file changes.");
    doorCommand.add_option("--picture", door.run.picturePath, kPictureHelp)->type_name("FILE.png");
    doorCommand.add_option("--module", door.run.modulePath,
                           "The module to load (default: the one installed beside tolvane).")
        ->type_name("PATH");
}

void AddImportOptions(CLI::App& importCommand, CommandLine& line) {
    tolvane::host::commands::ImportOptions& import = line.import;
    importCommand.footer(
        "The first line of FILE names the columns, in any order: name, security_level, num_downloads, "
        "kb_downloaded, num_uploads, kb_uploaded and minutes_left; with --limits position, level, time_limit, "
        "free_download_kb and ratio_percent. Every value is checked as a run checks it; a faulty line is named "
        "with what to do, and then nothing is imported (exit status 1).");
    importCommand.add_option("DIR", import.dir, "The BBS directory.")->required();
    importCommand.add_option("FILE", import.file, "The CSV file (RFC 4180, UTF-8).")->required()->type_name("FILE.csv");
    importCommand.add_flag("--limits", import.limits, "Import limits rows in place of callers.");
    importCommand.add_flag("--update", import.update,
                           "Write over a stored caller of the same name (or limits row of the same position) "
                           "instead of refusing the file.");
    importCommand.add_flag("--dry-run", import.dryRun, "Check the file and say what would be imported; change nothing.");
}

void AddServeOptions(CLI::App& serveCommand, CommandLine& line) {
    tolvane::host::commands::ServeOptions& serve = line.serve;
    serveCommand.footer("Pages: the overview, the callers (sortable, filtered, with the audit's CSV and JSON), a "
                        "caller's figures, history, messages and screen, the history of level changes, and a "
                        "policy preview. Stop it with Ctrl-C or SIGTERM. To reach it from another machine, use an "
                        "SSH tunnel, or --listen with --token-file behind a TLS-terminating proxy.");
    serveCommand.add_option("DIR", serve.dir, "The BBS directory.")->required();
    serveCommand.add_option("--listen", serve.listen,
                            "The address and port to listen on; port 0 takes a free one. Any address but "
                            "127.0.0.1 and ::1 needs --token-file.")
        ->type_name("ADDRESS:PORT")
        ->capture_default_str();
    serveCommand.add_option("--token-file", serve.tokenFile,
                            "A file of mode 0600 holding a secret of at least 32 printable bytes, which every "
                            "request must then carry (the login form sets it as a cookie, or send "
                            "\"Authorization: Bearer SECRET\").")
        ->type_name("FILE");
}

// CLI11 has checked the name already.
void ChooseScreen(const std::string& name, tolvane::host::run::RunOptions& options) {
    tolvane::host::terminal::ScreenMode mode;
    if (tolvane::host::terminal::ParseScreenMode(name, mode)) options.screenMode = mode;
}

int PerformInit(CommandLine& line) {
    return tolvane::host::commands::InitBbs(line.initDir, line.initEmpty, line.initDatabase);
}

int PerformRun(CommandLine& line) {
    ChooseScreen(line.screenName, line.run);
    line.run.node = *tolvane::host::commands::ParseNodeNumber(line.nodeText);
    return tolvane::host::run::RunCaller(line.run).OrThrow();
}

int PerformDemo(CommandLine& line) {
    ChooseScreen(line.demoScreenName, line.demoRun);
    return tolvane::host::commands::RunDemo(line.demoDir, line.demoDatabase, line.demoRun, line.demoKeep);
}

int PerformMessages(CommandLine& line) {
    return line.messages.format == "text" ? tolvane::host::commands::ListMessages(line.messages.dir, line.messages.user)
                                          : tolvane::host::commands::ListMessagesAs(line.messages);
}

int PerformCheck(CommandLine& line) { return tolvane::host::commands::CheckBbs(line.check); }

int PerformHistory(CommandLine& line) { return tolvane::host::commands::ListHistory(line.history); }

int PerformImport(CommandLine& line) { return tolvane::host::commands::ImportRows(line.import); }
int PerformAudit(CommandLine& line) {
    static const std::map<std::string, tolvane::host::sysop_audit::Only> filters = {{"all", tolvane::host::sysop_audit::Only::kAll},
                                                                        {"changes", tolvane::host::sysop_audit::Only::kChanges},
                                                                        {"at-risk", tolvane::host::sysop_audit::Only::kAtRisk}};
    static const std::map<std::string, tolvane::host::sysop_audit::Format> formats = {{"table", tolvane::host::sysop_audit::Format::kTable},
                                                                          {"csv", tolvane::host::sysop_audit::Format::kCsv},
                                                                          {"json", tolvane::host::sysop_audit::Format::kJson}};
    line.audit.only = filters.at(line.auditOnly);
    line.audit.format = formats.at(line.auditFormat);
    return tolvane::host::commands::RunAudit(line.audit);
}

int PerformServe(CommandLine& line) { tolvane::host::commands::ServeBoard(line.serve); }

int PerformDoor(CommandLine& line) {
    using tolvane::host::commands::WriteBack;
    static const std::map<std::string, WriteBack> writeBacks = {
        {"none", WriteBack::kNone}, {"door.sys", WriteBack::kDoorSys}, {"moduser", WriteBack::kModUser}};
    line.door.writeBack = writeBacks.at(line.doorWriteBack);
    line.door.name = line.doorName == "real" ? tolvane::host::door::NameChoice::kReal : tolvane::host::door::NameChoice::kAlias;
    line.door.figures =
        line.doorFigures == "stored" ? tolvane::host::door::FiguresFrom::kStored : tolvane::host::door::FiguresFrom::kDropFile;
    if (line.doorNodeText) line.door.node = *tolvane::host::commands::ParseNodeNumber(*line.doorNodeText);
    return tolvane::host::commands::RunDoor(line.door);
}

struct Command {
    const char* name;
    const char* description;
    void (*addOptions)(CLI::App&, CommandLine&);
    int (*perform)(CommandLine&);
};

constexpr Command kCommands[] = {
    {"init", "Create a BBS directory with sample content.", AddInitOptions, PerformInit},
    {"run", "Run the module once for a caller.", AddRunOptions, PerformRun},
    {"demo", "Create a demo BBS directory and run the module for its example caller.", AddDemoOptions, PerformDemo},
    {"messages", "Show the posted messages, oldest first.", AddMessagesOptions, PerformMessages},
    {"check", "Find what a run would make of TOLVANE.INI, the limits, the callers and the templates; changes nothing.",
     AddCheckOptions, PerformCheck},
    {"history", "Show the saved changes of callers' levels, oldest first.", AddHistoryOptions, PerformHistory},
    {"audit", "Show every caller's standing and what the next run would do, running nobody.", AddAuditOptions,
     PerformAudit},
    {"door", "Run the module as a door of another BBS host, for the caller of its drop files.", AddDoorOptions,
     PerformDoor},
    {"import", "Add callers, or limits rows, from a CSV file whose first line names the columns.", AddImportOptions,
     PerformImport},
    {"serve", "Serve a read-only view of the BBS directory to a web browser, on 127.0.0.1 by default.",
     AddServeOptions, PerformServe},
};

// The command the first word names, or none.
const Command* NamedCommand(int argc, char** argv) {
    if (argc < 2) return nullptr;
    for (const Command& command : kCommands)
        if (std::strcmp(argv[1], command.name) == 0) return &command;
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
    // pay for building the parsers of the six commands it is not.
    CommandLine line;
    const Command* const named = NamedCommand(parsedCount, argv);
    for (const Command& command : kCommands) {
        CLI::App* subcommand = app.add_subcommand(command.name, command.description);
        if (&command == named) command.addOptions(*subcommand, line);
    }

    if (const auto command = UnknownCommand(parsedCount, argv, app))
        return ReportFailure(tolvane::host::commands::UnknownCommandLine(*command, app), kExitBadUsage);
    try {
        app.parse(parsedCount, argv);
    } catch (const CLI::ParseError& error) {
        if (named != nullptr && error.get_exit_code() != 0) {
            const std::vector<std::string> commandWords(argv + 2, argv + parsedCount);
            if (const auto unknown = tolvane::host::commands::UnknownOptionLine(commandWords, *app.get_subcommand(named->name)))
                return ReportFailure(*unknown, kExitBadUsage);
        }
        return app.exit(error) == 0 ? 0 : kExitBadUsage;
    }
    // A parse without --help or --version has found the named command.
    if (named == nullptr) return ReportFailure("no command given (see tolvane --help)", kExitBadUsage);
    if (!words.empty() && std::strcmp(named->name, "run") != 0)
        return ReportFailure("words after -- are for the run command only (see --help)", kExitBadUsage);

    try {
        line.run.words = words;
        return named->perform(line);
    } catch (const tolvane::host::HostError& error) {
        return ReportFailure(error.what(), ExitStatusOf(error.Error().kind));
    } catch (const std::exception& error) {
        return ReportFailure(error.what(), kExitCannotRun);
    }
}
