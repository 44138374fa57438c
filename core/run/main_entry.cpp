// MainEntry: one run of the module, from the first clear screen to the last
// host call.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "core/config/ratio_settings.h"
#include "core/enforce/level_changes.h"
#include "core/services/module_version.h"
#include "core/ratio/ratio_statistics.h"
#include "core/run/main_entry.h"
#include "core/screens/statistics_screen.h"

namespace tolvane {
namespace {

// The activity note: "Using Tolvane " and the version, with a terminator.
constexpr std::string_view kNoteLead = "Using Tolvane ";
constexpr auto kActivityNote = [] {
    std::array<char, kNoteLead.size() + kModuleVersion.size() + 1> note{};
    std::copy(kNoteLead.begin(), kNoteLead.end(), note.begin());
    std::copy(kModuleVersion.begin(), kModuleVersion.end(), note.begin() + kNoteLead.size());
    return note;
}();
static_assert(kActivityNote.size() == 20);

constexpr int kNotePermission = 0x80;

void ClearScreen(HostServices& host, std::int16_t wordCount) {
    host.PutChar('\x0C');
    // Settings moved to TOLVANE.INI; a sysop who still passes words is told.
    if (wordCount > 1)
        host.Print("\x0C\x03" "COMMANDLINE PARAMETERS NOT LONGER USED, CONFIGURE BY INIFILE !!\x09");
}

std::string ActivityNotePath(const HostData& data) {
    // The node number is written in signed decimal, as the host names its
    // other per-node files.
    return std::string(data.systemDir) + "USERDOES." +
           std::to_string(static_cast<std::int16_t>(data.nodeNumber));
}

// Tells whoever looks at the node what its caller is doing. A note that
// cannot be written is passed over: it is not worth stopping the run for.
void WriteActivityNote(HostServices& host, const HostData& data) {
    const std::string path = ActivityNotePath(data);
    const int handle = host.CreateFile(path.c_str(), kNotePermission);
    if (handle < 0) return;
    host.WriteHandle(handle, kActivityNote.data(), kActivityNote.size());
    host.CloseHandle(handle);
}

// Ends the run early: the host is told, and nothing after it runs.
RunEnd EndEarly(HostServices& host) {
    host.ExitModule();
    return RunEnd::kEndedEarly;
}

RunEnd RunOnce(HostServices& host, HostData& data, std::int16_t wordCount, FinishedRun& finished) {
    ClearScreen(host, wordCount);
    WriteActivityNote(host, data);

    const std::optional<RatioSettings> settings = LoadRatioSettings(host, data);
    finished.plan = PlanRun(data, settings ? &*settings : nullptr);
    const LevelDecision& decision = finished.plan.decision;
    if (decision.kind == LevelDecision::Kind::kNoSettings) ShowMissingIniScreen(host);
    if (decision.EndsEarly()) return EndEarly(host);

    const RatioStatistics& stats = *finished.plan.standing.stats;
    ShowStatistics(host, stats);
    WarningState warning;
    if (stats.WithinKbRatio)
        FinishStatistics(host, stats);
    else
        warning = ShowRatioWarning(host, stats);
    finished.minutesChange = ApplyLevelDecision(host, data, *settings, stats, warning, decision);
    return RunEnd::kCompleted;
}

}  // namespace

FinishedRun RunToEnd(HostServices& host, HostData& data, std::int16_t wordCount) {
    FinishedRun finished;
    if (!HoldsAllFields(data)) return finished;
    try {
        finished.end = RunOnce(host, data, wordCount, finished);
    } catch (...) {
        // Whatever went wrong, no exception crosses into the host.
        finished.end = RunEnd::kFailed;
    }
    return finished;
}

std::int16_t MainEntry(HostServices& host, HostData& data, std::int16_t wordCount,
                       char** /*words: the module reads only their count*/) {
    RunToEnd(host, data, wordCount);
    return 0;
}

}  // namespace tolvane
