#include "host/run/run_caller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "host/base/caller_busy.h"
#include "host/base/host_error.h"
#include "host/base/shown_text.h"
#include "host/base/user_names.h"
#include "host/bbsdir/bbs_dir.h"
#include "host/bbsdir/node_lock.h"
#include "host/bbsdir/output_target.h"
#include "host/module_loader/lent_records.h"
#include "host/module_loader/module_loader.h"
#include "host/run/run_outcome.h"
#include "host/session/host_files.h"
#include "host/session/host_log.h"
#include "host/session/host_session.h"
#include "host/session/trace.h"
#include "host/settings/directory_policy.h"
#include "host/terminal/caller_line.h"
#include "host/terminal/colour_wanted.h"
#include "host/terminal/line_signals.h"
#include "host/terminal/screen_pictures.h"
#include "host/userbase_open/command_user_base.h"
#include "host/userbase_open/directory_policies.h"
#include "host/userbase_open/user_base_store.h"

namespace tolvane::host::run {
namespace {

// The log's reason for a run the sysop broke off; stderr adds that nothing was saved.
constexpr const char* kInterruptedReason = "the run was interrupted (SIGINT)";

// The caller's connection: the telnet socket a door is handed, the
// connection a door made to its host's server, or stdin and stdout. In bbs
// mode a terminal there is the caller's, and takes the stream byte for byte.
terminal::LineSetup CallerLineSetup(const RunOptions& options, terminal::ScreenMode mode) {
    terminal::LineSetup setup;
    if (const std::optional<int> socket = options.telnetSocket ? options.telnetSocket : options.plainSocket) {
        setup.input = *socket;
        setup.output = *socket;
        setup.telnet = options.telnetSocket.has_value();
    }
    setup.rawTerminal = mode == terminal::ScreenMode::kBbs;
    setup.idleTimeout = std::chrono::seconds(options.idleTimeoutSeconds);
    return setup;
}

// Waits for Enter only where someone can press it: on the terminal, or, in
// bbs mode, on the caller's connection, which is rarely a terminal.
terminal::Screen::WaitFn MakeWaitForEnter(bool noPause, terminal::ScreenMode mode, terminal::CallerLine& callerLine,
                                        int input) {
    if (noPause) return {};
    if (mode != terminal::ScreenMode::kBbs && !::isatty(input)) return {};
    return [&callerLine] { callerLine.WaitForEnter(); };
}

// Refuses, before anything runs, a picture that could not be written.
HostStatus CheckPictureTarget(const std::string& file) {
    const std::filesystem::path path(file);
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    std::error_code error;
    if (!path.has_filename() || std::filesystem::is_directory(path, error))
        return Failure{0, "cannot write the picture " + file + ": it is a directory"};
    if (!std::filesystem::is_directory(folder, error))
        return Failure{0, "cannot write the picture " + file + ": no folder " + folder.string()};
    if (::access(folder.c_str(), W_OK) != 0)
        return Failure{errno,
                       "cannot write the picture " + file + ": the folder " + folder.string() + " is not writable"};
    return Done{};
}

std::filesystem::path NodeMsgTmpDir(const bbsdir::BbsLayout& layout, std::uint16_t node) {
    return layout.MsgTmpDir() / std::to_string(node);
}

// What to do when this program's user may not write `folder` of the BBS
// directory: it is another user's, or its owner's own bits forbid it.
std::string NotWritableAdvice(const bbsdir::BbsLayout& layout, const std::filesystem::path& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return "";
    const std::string runner = base::UserName(::geteuid());
    const std::string owner = base::UserName(status.st_uid);
    const std::string root = base::ShownName(layout.root.string());
    const std::string shown = base::ShownName(folder.string());
    if (status.st_uid != ::geteuid())
        return "; tolvane runs as " + runner + ", but " + shown + " belongs to " + owner + ": run the door as " + owner +
               ", or chown -R " + runner + " " + root;
    return "; " + shown + " is not writable for its owner " + runner + ": chmod u+w " + shown;
}

bool IsPermissionError(int error) { return error == EACCES || error == EPERM; }

// The node's own folder for MSGTMP, so that nodes posting at the same time
// never read each other's message body. A link in its place is refused:
// the module's files would land wherever it points.
HostResult<std::filesystem::path> PrepareNodeMsgTmpDir(const bbsdir::BbsLayout& layout, std::uint16_t node) {
    const std::filesystem::path dir = NodeMsgTmpDir(layout, node);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        const int error = errno;
        return Failure{error, "cannot create " + base::ShownName(dir.string()) + ": " + std::strerror(error) +
                                  (IsPermissionError(error) ? NotWritableAdvice(layout, dir.parent_path()) : "")};
    }
    struct stat status {};
    if (::lstat(dir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return Failure{0, base::ShownName(dir.string()) + " is not a folder of its own"};
    return dir;
}

// A body left by a run that was killed before it posted belongs to nobody:
// posted to the node's next caller it would hand them another's message.
// A dry run drops it in memory only.
HostStatus RemoveStaleBody(session::HostFiles& files, const std::filesystem::path& bodyFile) {
    if (!files.IsFile(bodyFile.string())) return Done{};
    if (const HostStatus removed = files.Remove(bodyFile.string()); !removed)
        return Failure{removed.Error().systemError, "cannot remove the stale message body " +
                                                        base::ShownName(bodyFile.string()) + ": " +
                                                        removed.Error().reason};
    return Done{};
}

// A missing logs folder is made again rather than refused: the log is the
// host's own, and nothing in it is needed for a run.
HostStatus PrepareLogsDir(const bbsdir::BbsLayout& layout) {
    std::error_code error;
    std::filesystem::create_directory(layout.LogsDir(), error);
    if (error)
        return Failure{error.value(), "cannot create " + base::ShownName(layout.LogsDir().string()) + ": " +
                                          error.message()};
    return Done{};
}

// Word 0 is the module's own name; the rest are the words after "--".
std::vector<char*> MakeWords(std::string& moduleName, std::vector<std::string>& words) {
    std::vector<char*> pointers;
    pointers.push_back(moduleName.data());
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

userbase::RunChanges CollectChanges(const userbase::CallerRow& caller, const module_loader::HostRecords& records,
                               const session::HostSession& session,
                               std::optional<userbase::LevelChangeRow> levelChange) {
    userbase::RunChanges changes;
    changes.callerName = caller.name;
    if (records.SecurityLevel() != caller.values.securityLevel) changes.securityLevel = records.SecurityLevel();
    changes.minutesDelta = session.MinutesDelta();
    changes.messages = session.PostedMessages();
    changes.levelChange = std::move(levelChange);
    changes.asRead = caller;
    return changes;
}

userbase::UserBase::Access AccessOfRun(bool dryRun) {
    return dryRun ? userbase::UserBase::Access::kReadOnly : userbase::UserBase::Access::kReadWrite;
}

using HookRuns = std::vector<std::pair<session::HookCall, session::HookOutcome>>;

// What a dry run kept in memory in place of the files and the log.
void PrintDryRunEffects(const session::DryRunFiles& files) {
    for (const auto& [path, bytes] : files.Written())
        std::cerr << "  file written    " << base::EscapeForTerminal(path) << " (" << bytes.size()
                  << (bytes.size() == 1 ? " byte)" : " bytes)") << "\n";
    for (const std::string& path : files.Removed())
        std::cerr << "  file removed    " << base::EscapeForTerminal(path) << "\n";
    for (const std::string& line : files.LogLines()) {
        std::string shown = line;
        if (!shown.empty() && shown.back() == '\n') shown.pop_back();
        // The log's own form, its control bytes escaped already.
        std::cerr << "  log line        " << shown << "\n";
    }
}

void PrintSummary(const userbase::CallerRow& caller, std::uint16_t node, const module_loader::HostRecords& records,
                  const session::HostSession& session, const session::DryRunFiles* dryRun,
                  const std::vector<std::filesystem::path>& pictures, const std::optional<std::string>& earlyEnd,
                  const HookRuns& hookRuns, bool hungUp, std::optional<int> idledOutAfter,
                  const std::vector<std::string>& hostLines) {
    std::cerr << "tolvane: " << (dryRun ? "dry run of" : "ran") << " TOLVANE for " << base::EscapeForTerminal(caller.name)
              << " on node " << node
              << (session.EndedEarly() ? " (the module ended the run early: " + base::EscapeForTerminal(*earlyEnd) + ")"
                                       : "")
              << (dryRun ? "; nothing was saved, a real run would give:" : "") << "\n"
              << "  security level  " << caller.values.securityLevel << " -> " << records.SecurityLevel() << "\n"
              << "  minutes left    " << caller.minutesLeft << " -> " << session.MinutesLeft() << "\n";
    if (session.PostedMessages().empty()) std::cerr << "  message posted  none\n";
    for (const userbase::MessageRow& message : session.PostedMessages())
        std::cerr << "  message posted  \"" << base::EscapeForTerminal(message.subject) << "\" to "
                  << base::EscapeForTerminal(message.recipient) << " in area "
                  << message.area << "\n";
    std::cerr << "  host actions    ";
    if (session.HostActions().empty()) std::cerr << "none";
    for (std::size_t i = 0; i < session.HostActions().size(); ++i)
        std::cerr << (i ? ", " : "") << session.HostActions()[i].action << " "
                  << base::EscapeForTerminal(session.HostActions()[i].name);
    std::cerr << "\n";
    for (const auto& [call, outcome] : hookRuns)
        std::cerr << "  action hook     " << call.action << ": " << base::EscapeForTerminal(outcome.program.string())
                  << " " << outcome.text << "\n";
    std::cerr << "  user refreshed  " << session.RefreshCount() << (session.RefreshCount() == 1 ? " time" : " times")
              << "\n";
    if (idledOutAfter)
        std::cerr << "  connection      the wait for Enter ended at the idle time-out (" << *idledOutAfter
                  << " s); the run went on as if Enter had been pressed\n";
    if (hungUp) std::cerr << "  connection      the caller hung up; the run went on as if Enter had been pressed\n";
    for (const std::string& line : hostLines) std::cerr << base::EscapeForTerminal(line) << "\n";
    if (dryRun) PrintDryRunEffects(*dryRun);
    for (const std::filesystem::path& picture : pictures)
        std::cerr << "  picture         " << base::EscapeForTerminal(picture.string()) << "\n";
    for (const std::string& warning : session.Warnings())
        std::cerr << "tolvane: warning: " << base::EscapeForTerminal(warning) << "\n";
}

}  // namespace

terminal::ScreenMode DefaultScreenMode() {
    return ::isatty(STDOUT_FILENO) && terminal::ColourWanted() ? terminal::ScreenMode::kAnsi
                                                               : terminal::ScreenMode::kPlain;
}

namespace {

// What one run works with, made in the order a run needs it: the BBS
// directory, the node's folder and lock, the caller's row, the module, and
// the records, screen and session the module runs on; then what the module
// gave back. Members are let go of in reverse: the session before the screen
// and the trace, the node lock after the database.
struct RunContext {
    RunContext(const RunOptions& runOptions, RunAdditions runAdditions)
        : options(runOptions), additions(std::move(runAdditions)) {}

    const RunOptions& options;
    RunAdditions additions;
    std::optional<bbsdir::BbsLayout> layout;
    // A dry run's effects stay in memory: the module's files and the log
    // lines here, the level, minutes and messages in the session.
    session::DiskFiles disk;
    session::DryRunFiles dryRun;
    std::filesystem::path msgTmpDir;
    std::optional<bbsdir::NodeLock> nodeLock;
    std::filesystem::path bodyFile;
    std::optional<userbase_open::OpenedUserBase> userBase;
    // The caller's own lock: the host's lock file, or the user base's hold.
    std::optional<bbsdir::CallerLock> callerLock;
    std::unique_ptr<userbase::UserBase::CallerHold> callerHold;
    userbase::UserBase::RunStart start;
    std::string modulePath;
    std::optional<module_loader::LoadedModule> module;
    std::optional<session::TraceWriter> trace;
    std::optional<module_loader::HostRecords> records;
    // Heard from the module's first byte until the run is saved: a hang-up
    // or a host ending its door while the save is under way must not cut it off.
    std::unique_ptr<terminal::LineSignals> signals;
    std::optional<terminal::CallerLine> callerLine;
    std::optional<terminal::Screen> screen;
    std::optional<session::HostSession> session;
    terminal::PageRecorder pages;

    TolvaneRunReport report{};
    int result = TOLVANE_OK;
    std::vector<std::filesystem::path> pictures;

    session::HostFiles& Files() {
        return options.dryRun ? static_cast<session::HostFiles&>(dryRun) : disk;
    }
    const userbase::CallerRow& Caller() const { return *start.caller; }
};

// Opens the BBS directory, refusing before anything is touched the options
// no run could take: an output that could not be written, or that would land
// on one of the directory's own files.
HostStatus CheckOptionsAndOpenDirectory(RunContext& run) {
    const RunOptions& options = run.options;
    if (options.words.size() >= 32767) return Failure{0, "too many command-line words for the module"};
    if (options.picturePath)
        if (const HostStatus checked = CheckPictureTarget(*options.picturePath); !checked) return checked;
    HostResult<bbsdir::BbsLayout> layout = bbsdir::FindBbsDirectory(options.dir);
    if (!layout) return layout.Error();
    run.layout.emplace(std::move(*layout));
    if (options.tracePath)
        if (const HostStatus refused =
                bbsdir::RefuseProtectedOutput(*options.tracePath, *run.layout, options.node, "--trace");
            !refused)
            return refused;
    if (options.picturePath)
        if (const HostStatus refused =
                bbsdir::RefuseProtectedOutput(*options.picturePath, *run.layout, options.node, "--picture");
            !refused)
            return refused;
    return Done{};
}

// The node's folder and lock, and no body left there by a run that was
// killed. A dry run writes nothing a run on the node could see, so it takes
// no node lock.
HostStatus TakeNode(RunContext& run) {
    const RunOptions& options = run.options;
    const HostResult<std::filesystem::path> msgTmpDir =
        options.dryRun ? NodeMsgTmpDir(*run.layout, options.node) : PrepareNodeMsgTmpDir(*run.layout, options.node);
    if (!msgTmpDir) return msgTmpDir.Error();
    run.msgTmpDir = *msgTmpDir;
    if (options.dryRun) run.dryRun.AssumeDirectory(run.msgTmpDir.string());
    if (!options.dryRun) {
        HostResult<bbsdir::NodeLock> lock =
            bbsdir::NodeLock::Take(run.msgTmpDir, options.node, std::chrono::seconds(options.nodeWaitSeconds));
        if (!lock && IsPermissionError(lock.Error().systemError))
            return Failure{lock.Error().systemError, lock.Error().reason + NotWritableAdvice(*run.layout, run.msgTmpDir)};
        if (!lock) return lock.Error();
        run.nodeLock.emplace(std::move(*lock));
    }
    run.bodyFile = run.msgTmpDir / "MSGTMP";
    return RemoveStaleBody(run.Files(), run.bodyFile);
}

// A user base that cannot be opened - a database server down, a connection
// text that cannot be read - is the sysop's to know of from the log too.
void LogUserBaseNotOpened(const RunContext& run, const std::string& reason) {
    std::error_code ignored;
    std::filesystem::create_directory(run.layout->LogsDir(), ignored);
    session::AppendLogLine(run.layout->LogFile().string(),
                       session::FormatHostLogLine(std::time(nullptr), run.options.node,
                                              "tolvane: the run for " + run.options.user +
                                                  " could not open the user base: " + base::OneLine(reason)));
}

// One run per caller at a time, on every node of every machine, by the node
// lock's rules: two runs of one caller would each judge the row as it was
// before the other saved. In PostgreSQL a lock the server holds, which every
// machine sees; for bbs.db, which one machine holds, a lock file as the
// node's. A dry run changes nothing another run could see, so it takes none.
HostStatus TakeCaller(RunContext& run) {
    const RunOptions& options = run.options;
    if (options.dryRun) return Done{};
    const std::chrono::seconds wait(options.nodeWaitSeconds);
    HostResult<std::unique_ptr<userbase::UserBase::CallerHold>> hold = run.userBase->base->HoldCaller(
        options.user, options.node, wait, base::RunPlace(run.layout->root.string()));
    if (!hold) return hold.Error();
    run.callerHold = std::move(*hold);
    if (run.callerHold) return Done{};
    // Only a run that waits in vain asks for the name as stored.
    const auto storedName = [&run, &options] {
        const HostResult<std::optional<userbase::CallerRow>> found = run.userBase->base->FindCaller(options.user);
        return found && *found ? (*found)->name : options.user;
    };
    HostResult<bbsdir::CallerLock> lock =
        bbsdir::CallerLock::Take(run.layout->MsgTmpDir() / "callers", options.user, options.node, wait, storedName);
    if (!lock) return lock.Error();
    run.callerLock.emplace(std::move(*lock));
    return Done{};
}

HostStatus ReadCaller(RunContext& run) {
    const RunOptions& options = run.options;
    if (run.additions.userBase) {
        run.userBase.emplace(std::move(*run.additions.userBase));
        run.additions.userBase.reset();
    } else {
        HostResult<userbase_open::OpenedUserBase> opened =
            userbase_open::OpenUserBase(*run.layout, AccessOfRun(options.dryRun), &userbase_open::SayUserBaseWaits);
        if (!opened) {
            if (!options.dryRun) LogUserBaseNotOpened(run, opened.Error().reason);
            return opened.Error();
        }
        run.userBase.emplace(std::move(*opened));
    }
    if (const HostStatus taken = TakeCaller(run); !taken) return taken;
    if (run.additions.caller) {
        run.start.caller = run.additions.caller;
        HostResult<std::vector<module_loader::LimitValues>> limits = run.userBase->base->LoadLimits();
        if (!limits) return limits.Error();
        run.start.limits = std::move(*limits);
        return Done{};
    }
    HostResult<userbase::UserBase::RunStart> start = run.userBase->base->ReadRunStart(options.user);
    if (!start) return start.Error();
    run.start = std::move(*start);
    if (run.start.caller) return Done{};
    const HostResult<std::string> missing = userbase_open::NoSuchCaller(options.user, *run.userBase);
    return missing ? Failure{0, *missing} : missing.Error();
}

// The module, the trace and the logs folder, then what the module is lent:
// the caller's records, the screen and the session of host services.
HostStatus PrepareModule(RunContext& run) {
    const RunOptions& options = run.options;
    const HostResult<std::string> defaultModule = module_loader::DefaultModulePath();
    if (!defaultModule) return defaultModule.Error();
    run.modulePath = options.modulePath.value_or(*defaultModule);
    HostResult<module_loader::LoadedModule> module = module_loader::LoadedModule::Load(run.modulePath);
    if (!module) return module.Error();
    run.module.emplace(std::move(*module));
    // Every command makes one run in its process, which ends after it.
    run.module->KeepLoadedUntilExit();
    if (options.tracePath) {
        HostResult<session::TraceWriter> trace = session::TraceWriter::Open(
            bbsdir::CreateOutputFile(*options.tracePath, *run.layout, options.node), *options.tracePath);
        if (!trace) return trace.Error();
        run.trace.emplace(std::move(*trace));
    } else {
        run.trace.emplace();
    }
    if (!options.dryRun)
        if (const HostStatus made = PrepareLogsDir(*run.layout); !made) return made;

    const userbase::CallerRow& caller = run.Caller();
    run.records.emplace(caller.values, run.start.limits, options.node,
                        module_loader::HostDirectories{bbsdir::DirectoryText(run.layout->PexDir()),
                                                 bbsdir::DirectoryText(run.layout->SystemDir()),
                                                 bbsdir::DirectoryText(run.msgTmpDir)});
    const terminal::ScreenMode mode = options.screenMode.value_or(DefaultScreenMode());
    // The line writes to the descriptor itself: nothing may wait in stdout's buffer to come after it.
    std::cout.flush();
    std::fflush(stdout);
    const terminal::LineSetup lineSetup = CallerLineSetup(options, mode);
    HostResult<std::unique_ptr<terminal::LineSignals>> signals = terminal::LineSignals::Start();
    if (!signals) return signals.Error();
    run.signals = std::move(*signals);
    run.callerLine.emplace(lineSetup);
    terminal::CallerLine& callerLine = *run.callerLine;
    run.screen.emplace(mode, [&callerLine](std::string_view bytes) { callerLine.Write(bytes); },
                       MakeWaitForEnter(options.noPause, mode, callerLine, lineSetup.input));
    if (options.noPause) run.screen->KeepPagesOverSkippedWaits();
    run.session.emplace(session::SessionSetup{options.node, caller.minutesLeft, run.layout->LogFile(), run.bodyFile,
                                               caller.name, caller.values.name},
                        *run.screen, *run.trace, run.Files());
    if (options.picturePath) run.session->AddScreenOutput(run.pages);
    return Done{};
}

HostStatus PrepareRun(RunContext& run) {
    if (const HostStatus checked = CheckOptionsAndOpenDirectory(run); !checked) return checked;
    if (const HostStatus taken = TakeNode(run); !taken) return taken;
    if (const HostStatus read = ReadCaller(run); !read) return read;
    return PrepareModule(run);
}

// The module's run, with what it says it did.
void ExecuteRun(RunContext& run) {
    std::vector<std::string> words = run.options.words;
    std::vector<char*> wordPointers = MakeWords(run.modulePath, words);
    run.report = ForeseenReport(*run.module, run.Files(), *run.layout, run.records->Data(), run.Caller().minutesLeft);
    run.result = run.module->Run(run.session->Services(), run.records->Data(),
                                 static_cast<std::int16_t>(wordPointers.size() - 1), wordPointers.data(), run.report);
    run.session->RecordReturn(run.result);
    run.screen->Finish();
    // The terminal is the sysop's again before the summary is written to it.
    run.callerLine->Close();
}

// Fails for a run of which nothing may be saved.
HostStatus RefuseFailedRun(RunContext& run) {
    const module_loader::LoadedModule& module = *run.module;
    if (run.callerLine->Interrupted()) return Failure::Interrupted(kInterruptedReason);
    // A run that failed inside the module may have left the record half
    // done: like a run the module refused, it saves nothing.
    if (run.result == TOLVANE_ERROR_INTERNAL)
        return Failure{0, "the module " + module.Path() + " failed during the run, nothing saved: " +
                              module.ResultText(run.result)};
    if (run.result < 0)
        return Failure{0,
                       "the module " + module.Path() + " refused the host's tables: " + module.ResultText(run.result)};
    if (run.session->Fault())
        return Failure{0, "the host failed during the run, nothing saved: " + *run.session->Fault()};
    // A trace asked for is part of the run: when it cannot be had whole, the
    // run is a failure like any other, and so nothing of it is saved.
    if (!run.trace->Close())
        return Failure{0, "could not write the whole trace to " + base::ShownName(*run.options.tracePath) +
                              ", nothing saved"};
    return Done{};
}

HostStatus WriteRunPictures(RunContext& run) {
    if (!run.options.picturePath) return Done{};
    HostResult<std::vector<std::filesystem::path>> pictures =
        terminal::WritePictures(*run.options.picturePath, run.pages.Pages());
    if (!pictures) return Failure{pictures.Error().systemError, pictures.Error().reason + ", nothing saved"};
    run.pictures = std::move(*pictures);
    return Done{};
}

HostStatus SaveChanges(RunContext& run) {
    if (run.options.dryRun) return Done{};
    const userbase::CallerRow& caller = run.Caller();
    userbase::RunChanges changes =
        CollectChanges(caller, *run.records, *run.session,
                       LevelChangeOf(caller, run.report, run.options.node, run.records->SecurityLevel(),
                                     run.session->MinutesLeft()));
    changes.putCaller = run.additions.caller;
    const HostStatus saved = run.userBase->base->SaveRunChanges(changes);
    if (saved || saved.Error().kind == FailureKind::kOutcomeUnknown) return saved;
    return Failure{saved.Error().systemError, "the run's result could not be saved: " + saved.Error().reason,
                   saved.Error().kind};
}

// Refuses a run that failed, then writes its pictures and saves its
// changes; stops at the first step that fails.
HostStatus CheckAndSaveChanges(RunContext& run) {
    if (const HostStatus refused = RefuseFailedRun(run); !refused) return refused;
    if (const HostStatus written = WriteRunPictures(run); !written) return written;
    return SaveChanges(run);
}

// All of the run or none of it: a failure drops the module's log lines,
// which would claim a change that the user base does not hold.
HostStatus SaveRun(RunContext& run) {
    const HostStatus saved = CheckAndSaveChanges(run);
    if (saved) return saved;
    const Failure& failure = saved.Error();
    run.session->DropHeldLog();
    if (failure.kind == FailureKind::kOutcomeUnknown) {
        // The module's lines would claim what may not be: the log says
        // only what is known, and no hook acts on it.
        run.session->WriteLogLines({"tolvane: the run for " + run.Caller().name +
                                    " may or may not be saved: " + base::OneLine(failure.reason)});
        return Failure{failure.systemError, "the run's result may or may not be saved: " + failure.reason,
                       failure.kind};
    }
    if (!run.options.dryRun) run.session->WriteLogLines({NothingSavedLine(run.Caller(), failure.reason)});
    return saved;
}

// The host's own log line for a run that ended early or changed nothing;
// returns the early end's reason for the summary.
std::optional<std::string> LogHowTheRunEnded(RunContext& run) {
    const userbase::CallerRow& caller = run.Caller();
    std::optional<std::string> earlyEnd;
    std::vector<std::string> hostLines;
    if (run.session->EndedEarly()) {
        earlyEnd = EarlyEndReason(*run.layout, caller, run.report);
        hostLines.push_back(EarlyEndLine(caller, earlyEnd));
        if (!earlyEnd) earlyEnd = "the module gave no reason";
    } else if (run.records->SecurityLevel() == caller.values.securityLevel) {
        hostLines.push_back(NoChangeLine(caller));
    }
    if (run.callerLine->IdledOut()) hostLines.push_back(IdleTimeOutLine(caller, run.options.idleTimeoutSeconds));
    if (run.callerLine->HungUp()) hostLines.push_back(HungUpLine(caller));
    run.session->WriteLogLines(hostLines);
    return earlyEnd;
}

// The sysop's hooks of the host actions asked for, once the run is saved.
HookRuns RunHooksOfSavedRun(RunContext& run) {
    if (run.options.dryRun) return {};
    HookRuns hookRuns = RunHooks(*run.layout, run.Caller(), run.options.node, run.records->SecurityLevel(),
                                 run.session->HostActions());
    std::vector<std::string> hookLines;
    for (const auto& [call, outcome] : hookRuns)
        if (outcome.executable) hookLines.push_back(HookLine(call, outcome));
    run.session->WriteLogLines(hookLines);
    return hookRuns;
}

RunOutcome OutcomeOf(RunContext& run, const std::optional<std::string>& earlyEnd) {
    RunOutcome outcome;
    outcome.caller = run.Caller().name;
    outcome.node = run.options.node;
    outcome.oldLevel = run.Caller().values.securityLevel;
    outcome.newLevel = run.records->SecurityLevel();
    outcome.minutesBefore = run.Caller().minutesLeft;
    outcome.minutesAfter = run.session->MinutesLeft();
    if (!run.session->PostedMessages().empty()) outcome.messageSubject = run.session->PostedMessages().front().subject;
    outcome.earlyEnd = earlyEnd;
    return outcome;
}

// The early end's reason as the summary and the result give it.
std::optional<std::string> EarlyEndOf(const RunContext& run) {
    if (!run.session->EndedEarly()) return std::nullopt;
    return EarlyEndReason(*run.layout, run.Caller(), run.report).value_or("the module gave no reason");
}

// A door's own files, once the run is saved and its host changed: each is
// named in the summary and the log. Returns the failure of a write.
std::optional<Failure> WriteDoorFiles(RunContext& run, bool hostTookTheChange, std::vector<std::string>& summaryLines) {
    if (!run.additions.writeDoorFiles) return std::nullopt;
    const bool dryRun = run.options.dryRun;
    DoorFilesWritten written = run.additions.writeDoorFiles(OutcomeOf(run, EarlyEndOf(run)), dryRun, hostTookTheChange);
    std::vector<std::string> logLines;
    for (const DoorFilesWritten::Line& line : written.lines) {
        summaryLines.push_back((dryRun ? "  would write     " : "  wrote           ") + line.text);
        if (line.logged) logLines.push_back("tolvane: door of " + run.Caller().name + " wrote " + line.text);
    }
    for (std::string& warning : written.warnings) {
        logLines.push_back("tolvane: warning: " + warning);
        run.additions.warnings.push_back(std::move(warning));
    }
    if (!dryRun) run.session->WriteLogLines(logLines);
    return written.failure;
}

// The policy the module read, stored beside the directory's name when the
// user base, shared with other machines, held another for it: so check can
// tell when machines' policies differ. Silent: the run is saved whatever
// becomes of it, and check says what it finds.
void RecordPolicyMet(RunContext& run) {
    if (run.options.dryRun || !run.userBase->base->KeepsDirectoryPolicies()) return;
    const settings::SettingsIndex* read =
        run.session->SettingsAsRead(bbsdir::DirectoryText(run.layout->PexDir()) + kIniFileName);
    if (read == nullptr) return;
    (void)userbase_open::RecordPolicyWhenChanged(*run.layout, *run.userBase->base, settings::ReadPolicy(*read));
}

// Saved: now the log may say so, with what a door found in its drop files,
// the sysop's hooks may act on it, and the summary tells the caller's fate.
std::optional<std::string> ReportRun(RunContext& run, std::vector<std::string>& hostLines, bool hostChanged,
                                     std::optional<Failure>& notWritten) {
    std::vector<std::string> warningLines;
    for (const std::string& warning : run.additions.warnings) warningLines.push_back("tolvane: warning: " + warning);
    if (!warningLines.empty()) run.session->WriteLogLines(warningLines);
    if (const auto warning = run.userBase->base->SaveWarning()) {
        run.session->WriteLogLines({"tolvane: the run for " + run.Caller().name + " is saved: " + *warning});
        std::cerr << "tolvane: warning: " << base::EscapeForTerminal(*warning) << "\n";
    }
    const std::optional<std::string> earlyEnd = LogHowTheRunEnded(run);
    const HookRuns hookRuns = RunHooksOfSavedRun(run);
    notWritten = WriteDoorFiles(run, hostChanged, hostLines);
    PrintSummary(run.Caller(), run.options.node, *run.records, *run.session,
                 run.options.dryRun ? &run.dryRun : nullptr, run.pictures, earlyEnd, hookRuns, run.callerLine->HungUp(),
                 run.callerLine->IdledOut() ? std::optional<int>(run.options.idleTimeoutSeconds) : std::nullopt,
                 hostLines);
    for (const std::string& warning : run.additions.warnings)
        std::cerr << "tolvane: warning: " << base::EscapeForTerminal(warning) << "\n";
    if (const auto warning = TemplateWarning(*run.layout, run.Caller(), run.records->SecurityLevel(),
                                             run.session->PostedMessages()))
        std::cerr << "tolvane: warning: " << base::EscapeForTerminal(*warning) << "\n";
    if (const auto warning = run.userBase->base->OpenWarning()) std::cerr << "tolvane: warning: " << *warning << "\n";
    if (const auto exposed = userbase_open::FindExposedPassword(*run.layout))
        std::cerr << "tolvane: warning: " << base::EscapeForTerminal(run.layout->ConfFile().string()) << " "
                  << exposed->problem << "; " << base::EscapeForTerminal(exposed->remedy) << "\n";
    return earlyEnd;
}


// Once the run is saved its change reaches the door's host; what became of
// it is logged and kept beside the change's history row. Returns the
// summary's lines of where the caller's figures came from and of the host,
// and whether the host took the change.
bool ApplyToHost(RunContext& run, std::vector<std::string>& summaryLines) {
    for (const std::string& line : run.additions.figureLines) summaryLines.push_back("  figures         " + line);
    if (!run.additions.applyToHost) return true;
    const HostApplied applied = run.additions.applyToHost(OutcomeOf(run, std::nullopt), run.options.dryRun);
    for (const std::string& line : applied.lines) summaryLines.push_back("  host            " + line);
    if (applied.failure) summaryLines.push_back("  host            not changed: " + base::OneLine(*applied.failure));
    if (run.options.dryRun) return true;
    std::vector<std::string> logLines;
    for (const std::string& line : applied.lines) logLines.push_back("tolvane: host of " + run.Caller().name + ": " + line);
    if (applied.failure)
        logLines.push_back("tolvane: the host was not changed for " + run.Caller().name + ": " +
                           base::OneLine(*applied.failure));
    const std::optional<std::int64_t> change = run.userBase->base->SavedLevelChangeId();
    if (applied.outcome && change)
        if (const HostStatus kept = run.userBase->base->RecordHostOutcome(*change, *applied.outcome); !kept) {
            const std::string warning = "what became of the change in the host is not in the history: " +
                                        base::OneLine(kept.Error().reason);
            logLines.push_back("tolvane: warning: " + warning);
            summaryLines.push_back("tolvane: warning: " + warning);
        }
    run.session->WriteLogLines(logLines);
    return !applied.failure;
}

}  // namespace

HostResult<userbase_open::OpenedUserBase> OpenRunUserBase(const std::string& dir, bool dryRun) {
    const HostResult<bbsdir::BbsLayout> layout = bbsdir::FindBbsDirectory(dir);
    if (!layout) return layout.Error();
    return userbase_open::OpenUserBase(*layout, AccessOfRun(dryRun), &userbase_open::SayUserBaseWaits);
}

HostResult<int> RunCaller(const RunOptions& options, RunAdditions additions, RunOutcome* outcome) {
    RunContext run(options, std::move(additions));
    if (const HostStatus prepared = PrepareRun(run); !prepared) return prepared.Error();
    ExecuteRun(run);
    if (const HostStatus saved = SaveRun(run); !saved) {
        if (saved.Error().kind != FailureKind::kInterrupted) return saved.Error();
        return Failure::Interrupted(std::string(kInterruptedReason) + ", nothing saved");
    }
    RecordPolicyMet(run);
    std::vector<std::string> hostLines;
    const bool hostChanged = ApplyToHost(run, hostLines);
    std::optional<Failure> notWritten;
    const std::optional<std::string> earlyEnd = ReportRun(run, hostLines, hostChanged, notWritten);
    if (outcome) *outcome = OutcomeOf(run, earlyEnd);
    if (notWritten) return *notWritten;
    if (!hostChanged) return 1;
    return run.session->EndedEarly() && EndedWithoutSettings(run.report) ? kExitNoSettings : 0;
}

}  // namespace tolvane::host::run
