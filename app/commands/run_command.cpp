/*
 * Runs the module once for one caller: reads the caller and the limits from bbs.db, lends them to
 * the module as records, and saves the differences afterwards. The records carry a changed
 * security level, while the session gathers minutes, messages and host actions. CollectChanges
 * reads both once the module has exited, and only when the result, the session and the trace show
 * no failure. The caller's screen goes to stdout and the summary to stderr, so the two can be
 * redirected apart.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "bbs/bbs_db.h"
#include "bbs/bbs_dir.h"
#include "commands/commands.h"
#include "host_error.h"
#include "log/host_log.h"
#include "module_loader/module_loader.h"
#include "records/host_records.h"
#include "services/host_session.h"
#include "trace/trace.h"

namespace tolvane::commands {
namespace {

// Writes by length, so a NUL byte among the bytes does not end the output.
void WriteToStdout(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

// Waits for Enter only where someone can press it.
screen::Screen::WaitFn MakeWaitForEnter(bool noPause) {
    // An empty function stands for no waiting; a run with its input from a pipe or a file
    // therefore does not consume it at a pause.
    if (noPause || !::isatty(STDIN_FILENO)) return {};
    return [] {
        // Pushes out what stdio still buffers, so the page is visible before the read blocks.
        std::fflush(stdout);
        int c;
        // Reads up to the newline, so extra characters typed before Enter do not answer the next
        // pause. End of input also ends the wait.
        while ((c = std::getchar()) != EOF && c != '\n') {
        }
    };
}

// The node's own folder for MSGTMP, so that nodes posting at the same time
// never read each other's message body.
std::filesystem::path PrepareNodeMsgTmpDir(const bbs::BbsLayout& layout, std::uint16_t node) {
    const std::filesystem::path dir = layout.MsgTmpDir() / std::to_string(node);
    std::error_code error;
    // A folder left by an earlier run is no error. Only the last level is created, so the msgtmp
    // folder must already exist.
    std::filesystem::create_directory(dir, error);
    if (error) throw HostError("cannot create " + dir.string() + ": " + error.message());
    return dir;
}

// Word 0 is the module's own name; the rest are the words after "--".
std::vector<char*> MakeWords(std::string& moduleName, std::vector<std::string>& words) {
    // The pointers refer into the caller's own strings, which must stay alive and unmodified until
    // Main returns. The closing null follows the argv convention and is not counted as a word.
    std::vector<char*> pointers;
    pointers.push_back(moduleName.data());
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Compares with the row as read before the run. An unchanged level stays unset, and minutes travel
// as a difference, so what another node saved meanwhile is not overwritten with old values.
bbs::RunChanges CollectChanges(const bbs::CallerRow& caller, const records::HostRecords& records,
                               const services::HostSession& session) {
    bbs::RunChanges changes;
    changes.callerName = caller.name;
    if (records.SecurityLevel() != caller.values.securityLevel) changes.securityLevel = records.SecurityLevel();
    changes.minutesDelta = session.MinutesDelta();
    changes.messages = session.PostedMessages();
    return changes;
}

// Shows the values of this run, from the row as read to the records and session as the module left
// them; the stored minutes can differ when another node changed them too.
void PrintSummary(const bbs::CallerRow& caller, std::uint16_t node, const records::HostRecords& records,
                  const services::HostSession& session) {
    std::cerr << "tolvane: ran TOLVANE for " << log::EscapeControlBytes(caller.name) << " on node " << node
              << (session.EndedEarly() ? " (the module ended the run early)" : "") << "\n"
              << "  security level  " << caller.values.securityLevel << " -> " << records.SecurityLevel() << "\n"
              << "  minutes left    " << caller.minutesLeft << " -> " << session.MinutesLeft() << "\n";
    if (session.PostedMessages().empty()) std::cerr << "  message posted  none\n";
    for (const bbs::MessageRow& message : session.PostedMessages())
        std::cerr << "  message posted  \"" << message.subject << "\" to " << log::EscapeControlBytes(message.recipient) << " in area "
                  << message.area << "\n";
    std::cerr << "  host actions    ";
    if (session.HostActions().empty()) std::cerr << "none";
    for (std::size_t i = 0; i < session.HostActions().size(); ++i)
        std::cerr << (i ? ", " : "") << session.HostActions()[i].action << " " << session.HostActions()[i].name;
    std::cerr << "\n"
              << "  user refreshed  " << session.RefreshCount() << (session.RefreshCount() == 1 ? " time" : " times")
              << "\n";
    for (const std::string& warning : session.Warnings()) std::cerr << "tolvane: warning: " << warning << "\n";
}

}  // namespace

screen::ScreenMode DefaultScreenMode() {
    const char* noColor = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as not set.
    const bool colourWanted = noColor == nullptr || noColor[0] == '\0';
    return ::isatty(STDOUT_FILENO) && colourWanted ? screen::ScreenMode::kAnsi : screen::ScreenMode::kPlain;
}

int RunCaller(const RunOptions& options) {
    // Main takes its count as an int16, and the module's name adds one: 32766 words make 32767,
    // the largest that fits, while 32767 words would overflow.
    if (options.words.size() >= 32767) throw HostError("too many command-line words for the module");
    const bbs::BbsLayout layout = bbs::OpenBbsDirectory(options.dir);
    bbs::BbsDatabase database = bbs::BbsDatabase::Open(layout.Database());
    const std::optional<bbs::CallerRow> caller = database.FindCaller(options.user);
    if (!caller) throw HostError("no caller named \"" + options.user + "\" in " + layout.Database().string());
    const std::vector<records::LimitValues> limits = database.LoadLimits();

    // Not const, because MakeWords lends its characters to the module as word 0.
    std::string modulePath = options.modulePath.value_or(module_loader::DefaultModulePath());
    module_loader::LoadedModule module(modulePath);
    trace::TraceWriter trace = options.tracePath ? trace::TraceWriter(*options.tracePath) : trace::TraceWriter();

    records::HostRecords records(caller->values, limits, options.node,
                                 {bbs::DirectoryText(layout.PexDir()), bbs::DirectoryText(layout.SystemDir()),
                                  bbs::DirectoryText(PrepareNodeMsgTmpDir(layout, options.node))});
    screen::Screen screen(options.screenMode.value_or(DefaultScreenMode()), WriteToStdout,
                          MakeWaitForEnter(options.noPause));
    // The MSGTMP path is built from the directory text in the lent records, so host and module
    // name the same file.
    services::HostSession session({options.node, caller->minutesLeft, layout.LogFile(),
                                   std::filesystem::path(records.Data().msg_tmp_dir) / "MSGTMP"},
                                  screen, trace);

    // Init comes before Main and hands over the session's services and the records, so both
    // objects must outlive Exit.
    module.Init(session.Services(), records.Data());
    std::vector<std::string> words = options.words;
    std::vector<char*> wordPointers = MakeWords(modulePath, words);
    // The vector ends in a null pointer, hence the minus one: the name and two words give size 4
    // and a count of 3.
    const int result = module.Main(static_cast<std::int16_t>(wordPointers.size() - 1), wordPointers.data());
    session.RecordReturn(result);
    // Called before the result is judged, so a module whose Main failed is still shut down.
    module.Exit();
    // The screen is ended and flushed before anything below can throw, so the caller's last page
    // comes ahead of an error or the summary.
    screen.Finish();
    std::fflush(stdout);

    // Only negative results are failures; zero and above go on to be saved.
    if (result < 0) throw HostError("the module could not run: " + module.ResultText(result));
    if (session.Fault()) throw HostError("the host failed during the run, nothing saved: " + *session.Fault());
    // A trace asked for is part of the run: when it cannot be had whole, the
    // run is a failure like any other, and so nothing of it is saved.
    if (!trace.Close()) throw HostError("could not write the whole trace to " + *options.tracePath + ", nothing saved");
    try {
        // The one place where the run's changes reach bbs.db. Every check above throws before it,
        // so a failed run leaves the caller's row as it was.
        database.SaveRunChanges(CollectChanges(*caller, records, session));
    } catch (const HostError& error) {
        throw HostError(std::string("the run's result could not be saved: ") + error.what());
    }
    // Printed after the save, so a summary on the terminal means the changes are stored.
    PrintSummary(*caller, options.node, records, session);
    return 0;
}

}  // namespace tolvane::commands
