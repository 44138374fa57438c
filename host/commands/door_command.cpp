#include "host/commands/door_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/base/ascii_text.h"
#include "host/base/host_error.h"
#include "host/base/shown_text.h"
#include "host/bbsdir/bbs_dir.h"
#include "host/bbsdir/output_target.h"
#include "host/commands/choice_option.h"
#include "host/commands/door_host.h"
#include "host/commands/node_number.h"
#include "host/commands/node_option.h"
#include "host/commands/shared_options.h"
#include "host/door/caller_connection.h"
#include "host/door/drop_files.h"
#include "host/door/write_back.h"
#include "host/run/run_caller.h"
#include "host/session/host_log.h"
#include "host/session/log_stream.h"
#include "host/terminal/caller_socket.h"
#include "host/userbase_open/command_user_base.h"

namespace tolvane::host::commands {
namespace {

constexpr const char* kModUserFile = "MODUSER.DAT";

// How long a host's server for the caller's line is waited for: it listens
// before it starts the door.
constexpr std::chrono::seconds kConnectWait{10};

enum class WriteBack { kNone, kDoorSys, kModUser };

struct DoorOptions {
    run::RunOptions run;  // dir, screen, picture, dry run, idle time-out; the rest the door sets
    std::vector<std::string> dropFiles;
    WriteBack writeBack = WriteBack::kNone;
    bool writeBackGiven = false;
    std::optional<std::string> hostOption;  // --host KIND:PATH
    std::optional<std::string> resultPath;
    door::NameChoice name = door::NameChoice::kAlias;
    door::FiguresFrom figures = door::FiguresFrom::kDropFile;
    std::optional<std::uint16_t> node;  // in place of the drop files' node
    std::optional<door::DropHost> host;  // the BBS package that wrote the drop files, where known
    std::optional<std::string> connect;  // the address of the host's server for the caller's line
};

// The connection the door made to its host's server, closed when the door
// is done with it.
class ServerConnection {
public:
    explicit ServerConnection(int descriptor) : descriptor_(descriptor) {}
    ~ServerConnection() { ::close(descriptor_); }
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;
    int Descriptor() const { return descriptor_; }

private:
    int descriptor_;
};

constexpr const char* kNoCallerWarning =
    "no caller was connected: neither stdin nor stdout is a terminal or a socket, and no DOOR32.SYS gives a "
    "socket; the run went on as for a caller (have the host start the door on the caller's line, as WWIV's exec "
    "mode STDIO does)";

// std::cerr into the host's log, for the rest of the program: main writes
// the line of a failure after the door has returned. The log's stream is
// flushed when the program ends, std::cerr given its own back first.
class StderrToLog {
public:
    explicit StderrToLog(std::filesystem::path logFile) : stream_(std::move(logFile)), shown_(std::cerr.rdbuf(&stream_)) {}
    ~StderrToLog() { std::cerr.rdbuf(shown_); }
    StderrToLog(const StderrToLog&) = delete;
    StderrToLog& operator=(const StderrToLog&) = delete;

    void SetNode(std::uint16_t node) { stream_.SetNode(node); }
    // The run logs the door's warnings as well as saying them.
    void SkipWarnings(const std::vector<std::string>& warnings) {
        for (const std::string& warning : warnings) stream_.SkipOnce("tolvane: warning: " + base::EscapeForTerminal(warning));
    }

private:
    session::LogLineStream stream_;
    std::streambuf* shown_;
};

std::optional<StderrToLog>& StderrLog() {
    static std::optional<StderrToLog> log;
    return log;
}

// Sends the door's stderr to DIR's log once it is found to be the caller's
// line, and everything else written there (an action hook's output) to
// /dev/null. Where DIR is no BBS directory the lines have nowhere to go but
// the caller's screen, and are dropped.
void KeepStderrFromTheCaller(const std::string& dir) {
    if (StderrLog()) return;
    HostResult<bbsdir::BbsLayout> layout = bbsdir::FindBbsDirectory(dir);
    StderrLog().emplace(layout ? layout->LogFile() : std::filesystem::path());
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere >= 0) {
        ::dup2(nowhere, STDERR_FILENO);
        ::close(nowhere);
    }
}

// A drop file the write-back replaces is the host's own: one that is a
// link, or that anyone could have put in its folder, is not replaced.
void RefuseUntrustedTarget(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    struct stat status {};
    if (::lstat(target.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
        throw HostError("cannot write " + target.string() +
                        " back: it is a symbolic link; have the host write its drop files where they are read");
    if (::stat(folder.c_str(), &status) == 0 && (status.st_mode & S_IWOTH) != 0)
        throw HostError("cannot write " + target.string() + " back: the folder " + folder.string() +
                        " is one anyone may write in; have the host write its drop files in a folder of its own");
}

std::vector<door::DropFile> ReadDropFiles(const std::vector<std::string>& paths) {
    std::vector<door::DropFile> files;
    for (const std::string& path : paths) files.push_back(door::ReadDropFile(path).OrThrow());
    return files;
}

// Each drop file as found before the door reads it, so that a write-back
// replaces only the file that was read.
std::vector<std::optional<door::FileStamp>> StampDropFiles(const std::vector<std::string>& paths) {
    std::vector<std::optional<door::FileStamp>> stamps;
    for (const std::string& path : paths) {
        HostResult<std::optional<door::FileStamp>> stamp = door::StampOf(path);
        stamps.push_back(stamp ? *stamp : std::nullopt);
    }
    return stamps;
}

const door::DropFile* FileOf(const std::vector<door::DropFile>& files, door::DropFormat format) {
    for (const door::DropFile& file : files)
        if (file.format == format) return &file;
    return nullptr;
}

// A write-back is written beside its place and renamed: its folder must
// take a new file, which is told before the run rather than after its save.
std::filesystem::path WritableTarget(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw HostError("cannot write " + target.string() + " back: the folder " + folder.string() +
                        " is not writable for this door");
    return target;
}

std::filesystem::path WriteBackPlace(const std::filesystem::path& target) {
    RefuseUntrustedTarget(target);
    return WritableTarget(target);
}

// Where the write-back goes, refused before anything runs when no file given
// says where.
std::optional<std::filesystem::path> WriteBackTarget(const DoorOptions& options,
                                                     const std::vector<door::DropFile>& files) {
    const door::DropFile* doorSys = FileOf(files, door::DropFormat::kDoorSys);
    switch (options.writeBack) {
        case WriteBack::kNone: return std::nullopt;
        case WriteBack::kDoorSys:
            if (!doorSys) throw HostError("--write-back door.sys needs the DOOR.SYS the host wrote among the drop files");
            return WriteBackPlace(doorSys->path);
        case WriteBack::kModUser: {
            const std::filesystem::path& beside = doorSys ? doorSys->path : files.front().path;
            return WriteBackPlace(beside.parent_path() / kModUserFile);
        }
    }
    return std::nullopt;
}

std::uint16_t NodeOf(const DoorOptions& options, const door::DropFigures& figures) {
    if (options.node) return *options.node;
    if (!figures.node)
        throw HostError(
            "no drop file given carries the node (DOOR.SYS line 4, DOOR32.SYS line 11, a DORINFOn.DEF's name); give "
            "--node N");
    return static_cast<std::uint16_t>(figures.node->value);
}

// DOOR32.SYS's handle of the caller's socket: comm type 2 and a handle not -1.
std::optional<int> HandedSocketOf(const door::DropFigures& figures) {
    if (!figures.commType || figures.commType->value != 2 || !figures.handle || figures.handle->value < 0)
        return std::nullopt;
    return static_cast<int>(figures.handle->value);
}

std::string HandlePlace(const door::DropFigures& figures) {
    return figures.handle->place.file + ":" + std::to_string(figures.handle->place.line) + ": handle " +
           std::to_string(figures.handle->value);
}

// The caller's socket of a DOOR32.SYS telnet door. A host that keeps the
// caller on the door's stdin and stdout writes comm type 2 with handle -1.
// A handle of anything but a connected stream socket is another of the
// host's files or services, which the screen must not be written over.
std::optional<int> TelnetSocketOf(const door::DropFigures& figures) {
    const std::optional<int> handle = HandedSocketOf(figures);
    if (!handle) return std::nullopt;
    const std::string fix = "; have the host pass the caller's socket, or write -1";
    if (::fcntl(*handle, F_GETFD) < 0) throw HostError(HandlePlace(figures) + " is no descriptor open to this door" + fix);
    if (const std::optional<std::string> kind = terminal::WhyNotACallerSocket(*handle))
        throw HostError(HandlePlace(figures) + " is " + *kind + ", not the caller's connection" + fix);
    return handle;
}

// The caller's line on the host's own server, which carries no telnet. A
// socket handed in DOOR32.SYS as well would be a second line.
std::unique_ptr<ServerConnection> ConnectToCallersLine(const DoorOptions& options, const door::DropFigures& figures,
                                                       const terminal::ServerAddress& server) {
    if (HandedSocketOf(figures))
        throw HostError(HandlePlace(figures) + " names the caller's line as --connect does; give one of them");
    return std::make_unique<ServerConnection>(terminal::ConnectToServer(server, *options.connect, kConnectWait).OrThrow());
}

HostStatus WriteResult(const std::string& path, const run::RunOutcome& outcome) {
    const nlohmann::json result = {
        {"caller", outcome.caller},
        {"node", outcome.node},
        {"old_level", outcome.oldLevel},
        {"new_level", outcome.newLevel},
        {"minutes_before", outcome.minutesBefore},
        {"minutes_after", outcome.minutesAfter},
        {"message_subject", outcome.messageSubject ? nlohmann::json(*outcome.messageSubject) : nlohmann::json()},
        {"early_end", outcome.earlyEnd ? nlohmann::json(*outcome.earlyEnd) : nlohmann::json()},
    };
    const std::string text = result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return door::ReplaceFile(path, text);
}

HostStatus WriteBackChange(const DoorOptions& options, const std::vector<door::DropFile>& files,
                           const std::vector<std::optional<door::FileStamp>>& stamps,
                           const std::optional<std::filesystem::path>& target, const run::RunOutcome& outcome) {
    const door::CallerChange change{outcome.oldLevel, outcome.newLevel, outcome.minutesBefore, outcome.minutesAfter};
    if (!target || !change.Changed()) return Done{};
    const bool doorSys = options.writeBack == WriteBack::kDoorSys;
    const door::DropFile* read = doorSys ? FileOf(files, door::DropFormat::kDoorSys) : nullptr;
    const std::string bytes = doorSys ? door::RewrittenDoorSys(*read, change) : door::ModUserText(change);
    std::optional<door::FileStamp> asRead;
    if (read) {
        const std::optional<door::FileStamp>& stamp = stamps[static_cast<std::size_t>(read - files.data())];
        // Not there before it was read: no file now can be the one read.
        asRead = stamp.value_or(door::FileStamp{});
    }
    return door::WriteBackFile(*target, bytes, asRead);
}

door::CallerChange ChangeOf(const run::RunOutcome& outcome) {
    return {outcome.oldLevel, outcome.newLevel, outcome.minutesBefore, outcome.minutesAfter};
}

// A DOOR.SYS written back with a value held within its range says so.
std::optional<std::string> HeldValueOf(const DoorOptions& options, const std::vector<door::DropFile>& files,
                                       const std::optional<std::filesystem::path>& target,
                                       const run::RunOutcome& outcome) {
    const door::CallerChange change = ChangeOf(outcome);
    if (!target || !change.Changed() || options.writeBack != WriteBack::kDoorSys) return std::nullopt;
    return door::HeldValueWarning(*FileOf(files, door::DropFormat::kDoorSys), change);
}

std::string CommaJoined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// What the write-back writes, line by line, where the host reads it.
std::optional<std::string> WriteBackLine(const DoorOptions& options, const std::vector<door::DropFile>& files,
                                         const std::optional<std::filesystem::path>& target,
                                         const run::RunOutcome& outcome) {
    if (!target) return std::nullopt;
    const door::CallerChange change = ChangeOf(outcome);
    const std::string place = target->string();
    if (!change.Changed()) return "nothing back to " + place + ": the run changed neither the level nor the minutes";
    std::vector<std::string> lines;
    if (options.writeBack == WriteBack::kDoorSys) {
        for (const door::RewrittenLine& line : door::DoorSysRewrites(*FileOf(files, door::DropFormat::kDoorSys), change))
            lines.push_back(fmt::format("line {} {} -> {}", line.number, line.was, line.now));
        return place + ": " + CommaJoined(lines);
    }
    if (change.newLevel != change.oldLevel) lines.push_back(fmt::format("line 2 the level {}", change.newLevel));
    if (change.MinutesAdded() != 0) lines.push_back(fmt::format("line 9 {} minutes added", change.MinutesAdded()));
    return place + ": " + CommaJoined(lines) + ", the other lines empty";
}

// The caller's row as the door puts it into the run's save, against the
// row stored before.
run::DoorFilesWritten::Line CallerRowLine(const std::string& userBase, const userbase::CallerRow& put,
                                          const std::optional<userbase::CallerRow>& stored) {
    const std::string row = "the row of " + put.name + " in " + userBase;
    if (!stored) return {row + ", made from the drop files"};
    std::vector<std::string> changed;
    const auto compare = [&](const char* what, std::int64_t was, std::int64_t now) {
        if (was != now) changed.push_back(fmt::format("{} {} -> {}", what, was, now));
    };
    compare("level", stored->values.securityLevel, put.values.securityLevel);
    compare("files up", stored->values.numUploads, put.values.numUploads);
    compare("files down", stored->values.numDownloads, put.values.numDownloads);
    compare("Kbytes up", stored->values.kbUploaded, put.values.kbUploaded);
    compare("Kbytes down", stored->values.kbDownloaded, put.values.kbDownloaded);
    compare("minutes left", stored->minutesLeft, put.minutesLeft);
    if (changed.empty()) return {row + ", which held the drop files' figures already", false};
    return {row + ", updated from the drop files: " + CommaJoined(changed)};
}

std::optional<hostbase::WriteBackFile> AskedWriteBack(const DoorOptions& options) {
    if (!options.writeBackGiven) return std::nullopt;
    switch (options.writeBack) {
        case WriteBack::kNone: return hostbase::WriteBackFile::kNone;
        case WriteBack::kDoorSys: return hostbase::WriteBackFile::kDoorSys;
        case WriteBack::kModUser: return hostbase::WriteBackFile::kModUser;
    }
    return std::nullopt;
}

WriteBack WriteBackOf(hostbase::WriteBackFile file) {
    switch (file) {
        case hostbase::WriteBackFile::kNone: return WriteBack::kNone;
        case hostbase::WriteBackFile::kDoorSys: return WriteBack::kDoorSys;
        case hostbase::WriteBackFile::kModUser: return WriteBack::kModUser;
    }
    return WriteBack::kNone;
}

door::DropHost DropHostOf(hostbase::HostKind kind) {
    switch (kind) {
        case hostbase::HostKind::kWwiv: return door::DropHost::kWwiv;
        case hostbase::HostKind::kSynchronet: return door::DropHost::kSynchronet;
        case hostbase::HostKind::kEnigma: return door::DropHost::kEnigma;
    }
    return door::DropHost::kWwiv;
}

// The host --host or DIR's tolvane.conf names, or nullopt. A directory that
// cannot be read names none: the run refuses it as without one.
std::optional<hostbase::ConfiguredHost> ChosenHost(const DoorOptions& options) {
    // Most doors have neither: they pay one look for the file.
    std::error_code missing;
    if (!options.hostOption && !std::filesystem::exists(bbsdir::LayoutOf(options.run.dir).ConfFile(), missing))
        return std::nullopt;
    const HostResult<bbsdir::BbsLayout> layout = bbsdir::FindBbsDirectory(options.run.dir);
    if (!layout) return std::nullopt;
    return hostbase::ChooseHost(options.hostOption, *layout).OrThrow();
}

// The chosen host opened for the caller of the drop files, or nullptr for
// drop files that name no caller, which the run then refuses.
std::unique_ptr<DoorHost> OpenDoorHost(const DoorOptions& options, const hostbase::ConfiguredHost& chosen,
                                       const std::vector<door::DropFile>& files, const door::DropFigures& figures) {
    const HostResult<door::Figure<std::string>> name = door::CallerName(figures, options.name);
    if (!name) return nullptr;
    return DoorHost::Open(chosen, {AskedWriteBack(options), options.figures}, files, *name).OrThrow();
}

// Returns the exit status, or throws HostError with the line that refuses the
// drop files (then nothing has changed) or says what could not be done.
int RunDoor(DoorOptions options) {
    // Its summary and its failures name the server's paths: never on the caller's screen.
    if (!options.run.dryRun && door::StderrIsTheCallersLine(std::nullopt)) {
        KeepStderrFromTheCaller(options.run.dir);
        if (options.node) StderrLog()->SetNode(*options.node);
    }
    if (options.dropFiles.empty()) throw HostError(Failure::Usage("give the drop files the host wrote for this call"));
    std::optional<terminal::ServerAddress> server;
    if (options.connect) server = terminal::ParseServerAddress(*options.connect).OrThrow();
    const std::vector<std::optional<door::FileStamp>> stamps = StampDropFiles(options.dropFiles);
    const std::vector<door::DropFile> files = ReadDropFiles(options.dropFiles);
    const std::optional<hostbase::ConfiguredHost> chosen = ChosenHost(options);
    if (chosen) options.host = DropHostOf(chosen->choice.kind);
    door::DropFigures figures = door::MergedFigures(files, options.host).OrThrow();
    const std::unique_ptr<DoorHost> host = chosen ? OpenDoorHost(options, *chosen, files, figures) : nullptr;
    if (host) figures = host->WithHostFigures(std::move(figures)).OrThrow();
    if (host && host->WriteBack()) options.writeBack = WriteBackOf(*host->WriteBack());
    const std::optional<std::filesystem::path> target = WriteBackTarget(options, files);
    options.run.node = NodeOf(options, figures);
    if (StderrLog()) StderrLog()->SetNode(options.run.node);
    if (options.resultPath) {
        bbsdir::RefuseProtectedOutput(*options.resultPath, bbsdir::FindBbsDirectory(options.run.dir).OrThrow(),
                                      options.run.node, "--result")
            .OrThrow();
        WritableTarget(*options.resultPath);
    }
    if (!server) options.run.telnetSocket = TelnetSocketOf(figures);
    if (!options.run.dryRun && door::StderrIsTheCallersLine(options.run.telnetSocket)) {
        KeepStderrFromTheCaller(options.run.dir);
        StderrLog()->SetNode(options.run.node);
    }
    options.run.screenMode = terminal::ScreenMode::kBbs;
    const door::Figure<std::string> name = door::CallerName(figures, options.name).OrThrow();
    if (base::HoldsControlCharacter(name.value))
        throw HostError(name.place.file + ":" + std::to_string(name.place.line) +
                        ": the caller's name holds a control character (a tab, ESC); have the host write the name "
                        "in characters that show");
    options.run.user = name.value;

    run::RunAdditions additions;
    additions.userBase = std::make_shared<userbase_open::OpenedUserBase>(
        run::OpenRunUserBase(options.run.dir, options.run.dryRun).OrThrow());
    const std::optional<userbase::CallerRow> stored = additions.userBase->base->FindCaller(name.value).OrThrow();
    additions.caller = door::CallerRowOf(figures, name, stored, options.figures).OrThrow();
    // A host's user base holds no constants to warn of.
    if (auto warning = door::ContradictionWarning(figures, options.figures); warning && !(host && host->KeepsFigures()))
        additions.warnings.push_back(*warning);
    for (const door::DropFile& file : files)
        for (std::string& warning : door::PlacementWarnings(file)) additions.warnings.push_back(std::move(warning));
    if (!server && door::NoCallerConnected(options.run.telnetSocket)) additions.warnings.push_back(kNoCallerWarning);
    if (StderrLog()) StderrLog()->SkipWarnings(additions.warnings);
    bool hostWroteBack = false;
    if (host) {
        additions.figureLines = host->FigureLines(figures);
        additions.applyToHost = [&](const run::RunOutcome& outcome, bool dryRun) {
            return host->Apply(outcome, dryRun, [&] {
                HostStatus written = WriteBackChange(options, files, stamps, target, outcome);
                hostWroteBack = static_cast<bool>(written);
                return written;
            });
        };
    }
    const run::DoorFilesWritten::Line rowLine = CallerRowLine(additions.userBase->name, *additions.caller, stored);
    additions.writeDoorFiles = [&](const run::RunOutcome& outcome, bool dryRun, bool hostTookTheChange) {
        run::DoorFilesWritten written;
        written.lines.push_back(rowLine);
        // A host's adapter writes back as the host takes it, or not at all.
        const bool writesBack = host ? hostWroteBack || (dryRun && host->WriteBack()) : true;
        if (!host && !dryRun)
            if (const HostStatus wrote = WriteBackChange(options, files, stamps, target, outcome); !wrote) {
                written.failure = Failure{wrote.Error().systemError, "the run was saved, but " + wrote.Error().reason};
                return written;
            }
        if (writesBack)
            if (auto line = WriteBackLine(options, files, target, outcome))
                written.lines.push_back({std::move(*line), ChangeOf(outcome).Changed()});
        if (!dryRun && (!host || hostTookTheChange))
            if (auto held = HeldValueOf(options, files, target, outcome)) {
                if (StderrLog()) StderrLog()->SkipWarnings({*held});
                written.warnings.push_back(std::move(*held));
            }
        if (!options.resultPath) return written;
        if (!dryRun)
            if (const HostStatus wrote = WriteResult(*options.resultPath, outcome); !wrote) {
                written.failure = Failure{wrote.Error().systemError, "the run was saved, but " + wrote.Error().reason};
                return written;
            }
        written.lines.push_back({*options.resultPath + ": the run's outcome as one JSON object"});
        return written;
    };

    // Last, so that a refusal above leaves no connection made: the host
    // takes its first connection for the caller's line.
    std::unique_ptr<ServerConnection> connection;
    if (server) {
        connection = ConnectToCallersLine(options, figures, *server);
        options.run.plainSocket = connection->Descriptor();
    }

    return run::RunCaller(options.run, std::move(additions)).OrThrow();
}

// What the command line sets.
struct DoorLine {
    DoorOptions options;
    std::optional<std::string> nodeText;
};

Perform DeclareDoorOptions(CLI::App& command) {
    const auto line = std::make_shared<DoorLine>();
    DoorOptions& options = line->options;
    command.footer(
        "The caller's row in DIR is made or updated from the drop files' figures, and the run is saved as a run is. "
        "The screen is the bbs stream: on the socket of a DOOR32.SYS of comm type 2, on the connection of "
        "--connect, else on stdin and stdout. "
        "Exit status: 0 when the run was saved, 1 for drop files refused (nothing changed), a run that could not "
        "be saved, or a saved run whose change the host of --host did not take, 2 for bad options.");
    command.add_option("DIR", options.run.dir, "The BBS directory of TOLVANE (tolvane init --empty).")->required();
    command.add_option("DROPFILE", options.dropFiles,
                       "The drop files the host wrote: DOOR.SYS (31 or 52 lines), DOOR32.SYS, CHAIN.TXT, "
                       "DORINFOn.DEF; each figure comes from the file that carries it.")
        ->required();
    CLI::Option* writeBack = AddChoiceOption(command, "--write-back", options.writeBack,
                    Choices<WriteBack>{{"none", WriteBack::kNone},
                                       {"door.sys", WriteBack::kDoorSys},
                                       {"moduser", WriteBack::kModUser}},
                    "none (change no host file), door.sys (the new level and minutes into the DOOR.SYS "
                    "given) or moduser (MODUSER.DAT beside the drop files).");
    command.add_option("--host", options.hostOption,
                       "The BBS package the door runs under and the folder it runs from, KIND:PATH with KIND " +
                           hostbase::KindList() +
                           " (default: DIR's tolvane.conf, host = KIND:PATH): the caller's level and "
                       "transfer figures come from the host's user base, and the new level goes back into it.")
        ->type_name("KIND:PATH");
    command.add_option("--result", options.resultPath,
                       "Also write the outcome to FILE as one JSON object, for a host's own scripts.")
        ->type_name("FILE");
    AddChoiceOption(command, "--name", options.name,
                    Choices<door::NameChoice>{{"alias", door::NameChoice::kAlias}, {"real", door::NameChoice::kReal}},
                    "Which of the caller's names is the row's: alias or real.");
    AddChoiceOption(command, "--figures", options.figures,
                    Choices<door::FiguresFrom>{{"dropfile", door::FiguresFrom::kDropFile},
                                               {"stored", door::FiguresFrom::kStored}},
                    "dropfile (the transfer figures from the drop files) or stored (from the caller's row, "
                    "for a host that writes constants there).");
    command.add_option("--idle-timeout", options.run.idleTimeoutSeconds,
                       "Seconds a wait for Enter lasts before it ends by itself.")
        ->type_name("SECONDS")
        ->check(CLI::Range(1, 86400))
        ->capture_default_str();
    command.add_option("--connect", options.connect,
                       "The caller's line is a connection to the host's own server at ADDRESS, an IP address and "
                       "port such as 127.0.0.1:PORT, its bytes as they are (no telnet): for a socket door of "
                       "ENiGMA 1/2, whose arguments name the port as {srvPort}.")
        ->type_name("ADDRESS");
    command.add_option("--node", line->nodeText,
                       "The node, 1.." + kMaxNodeText +
                           ", in place of the drop files' (DOOR32.SYS line 11, DOOR.SYS line 4, a DORINFOn.DEF's name).")
        ->type_name("N")
        ->check(NodeNumber());
    command.add_flag("--dry-run", options.run.dryRun,
                     "Run as a door would, but keep every effect in memory: neither DIR nor a host file changes.");
    command.add_option("--picture", options.run.picturePath, kPictureHelp)->type_name("FILE.png");
    command.add_option("--module", options.run.modulePath,
                       "The module to load (default: the one installed beside tolvane).")
        ->type_name("PATH");
    return [line, writeBack](std::vector<std::string>) {
        if (line->nodeText) line->options.node = *ParseNodeNumber(*line->nodeText);
        line->options.writeBackGiven = writeBack->count() > 0;
        return RunDoor(line->options);
    };
}

}  // namespace

const Command kDoorCommand{
    .name = "door",
    .description = "Run the module as a door of another BBS host, for the caller of its drop files.",
    .declareOptions = DeclareDoorOptions};

}  // namespace tolvane::host::commands
