#include "host/run/run_outcome.h"

#include <algorithm>

#include "host/base/regular_files.h"
#include "host/base/shown_text.h"
#include "host/run/example_hooks.h"
#include "host/settings/settings_text.h"
#include "host/sysop_history/level_history.h"

namespace tolvane::host::run {
namespace {

TolvaneRunReport AsReport(const TolvanePreview& preview) {
    TolvaneRunReport report{};
    report.size = sizeof report;
    report.version = TOLVANE_RUN_REPORT_V1;
    report.outcome = preview.outcome;
    report.no_ratio = preview.no_ratio;
    report.security_level = preview.security_level;
    report.new_level = preview.new_level;
    report.change_tier = preview.change_tier;
    report.minutes_change = preview.minutes_change;
    report.adjusts_minutes = preview.adjusts_minutes;
    report.within_kb_ratio = preview.within_kb_ratio;
    report.within_file_ratio = preview.within_file_ratio;
    return report;
}

// The ratio a lowering answered: "kbytes", "files" or "both"; "kept" when
// both were kept.
std::string RatioAnswered(const TolvaneRunReport& report) {
    if (!report.within_kb_ratio && !report.within_file_ratio) return "both";
    if (!report.within_kb_ratio) return "kbytes";
    if (!report.within_file_ratio) return "files";
    return "kept";
}

std::string Figures(const userbase::CallerRow& caller) {
    return "downloaded " + std::to_string(caller.values.kbDownloaded) + " KB in " +
           std::to_string(caller.values.numDownloads) + " files, uploaded " +
           std::to_string(caller.values.kbUploaded) + " KB in " + std::to_string(caller.values.numUploads) +
           " files";
}

// A hook left as init wrote it, without the execute bit: disabled on
// purpose, not by mistake.
bool IsShippedExample(const session::HookOutcome& outcome, const std::string& action) {
    if (outcome.executable) return false;
    const std::string example = ExampleHook(action);
    const HostResult<std::string> bytes = base::ReadRegularFile(outcome.program.string(), example.size() + 1);
    return bytes && !example.empty() && *bytes == example;
}

}  // namespace

TolvaneRunReport ForeseenReport(const module_loader::LoadedModule& module, session::HostFiles& files,
                                const bbsdir::BbsLayout& layout, const TolvaneHostData& hostData,
                                std::int16_t minutesLeft) {
    const TolvanePreviewFn preview = module.PreviewEntryIfAny();
    if (module.ReportsRuns() || preview == nullptr) return TolvaneRunReport{};
    // The file the module's run looks for, with the answers the run's
    // services give: missing where FileExists says so, read as ReadSetting
    // reads it. A file that cannot be read fails the run itself.
    const std::string ini = layout.IniFile().string();
    std::optional<settings::SettingsIndex> index;
    if (files.IsFile(ini))
        if (const HostResult<std::string> read = files.Read(ini, base::kMaxBodyBytes)) index.emplace(*read);
    TolvanePreview foreseen{};
    foreseen.size = sizeof foreseen;
    const int result = index ? preview(&hostData, minutesLeft, &settings::SettingsIndex::Lookup, &*index, &foreseen)
                             : preview(&hostData, minutesLeft, nullptr, nullptr, &foreseen);
    return result == TOLVANE_OK ? AsReport(foreseen) : TolvaneRunReport{};
}

bool EndedWithoutSettings(const TolvaneRunReport& report) {
    return report.version >= TOLVANE_RUN_REPORT_V1 && report.outcome == TOLVANE_OUTCOME_NO_SETTINGS;
}

std::optional<std::string> EarlyEndReason(const bbsdir::BbsLayout& layout, const userbase::CallerRow& caller,
                                          const TolvaneRunReport& report) {
    if (report.version < TOLVANE_RUN_REPORT_V1) return std::nullopt;
    const std::string level = std::to_string(caller.values.securityLevel);
    if (EndedWithoutSettings(report))
        return "no TOLVANE.INI at " + layout.IniFile().string();
    if (report.outcome != TOLVANE_OUTCOME_NO_RATIO) return std::nullopt;
    if (report.no_ratio == TOLVANE_NO_RATIO_ZERO_PERCENT) return "the ratio of level " + level + " is 0";
    return "level " + level + " has no limits row";
}

std::optional<std::string> TemplateWarning(const bbsdir::BbsLayout& layout, const userbase::CallerRow& caller,
                                           std::uint16_t newLevel, const std::vector<userbase::MessageRow>& posted) {
    if (posted.empty() || newLevel == caller.values.securityLevel) return std::nullopt;
    const std::filesystem::path used =
        newLevel > caller.values.securityLevel ? layout.RaiseTemplate() : layout.LowerTemplate();
    const HostResult<std::string> bytes = base::ReadRegularFile(used.string(), base::kMaxBodyBytes);
    if (!bytes || !base::LooksLikeUtf8(*bytes)) return std::nullopt;
    return used.string() + " is written in UTF-8, not in CP437, so the caller's message shows its letters garbled "
                           "(iconv -f UTF-8 -t CP437 converts it)";
}

std::optional<userbase::LevelChangeRow> LevelChangeOf(const userbase::CallerRow& caller, const TolvaneRunReport& report,
                                                 std::uint16_t node, std::uint16_t newLevel,
                                                 std::int16_t minutesAfter) {
    if (newLevel == caller.values.securityLevel) return std::nullopt;
    std::string ratio = "kept";
    // A lowering answers an exceeded ratio, which the module judged on the
    // figures the run started with. A module that says nothing of its run
    // leaves it unknown.
    if (newLevel < caller.values.securityLevel)
        ratio = report.version >= TOLVANE_RUN_REPORT_V1 ? RatioAnswered(report) : "unknown";
    return sysop_history::MakeLevelChange(caller, {node, newLevel, minutesAfter, ratio});
}

std::string NothingSavedLine(const userbase::CallerRow& caller, const std::string& reason) {
    return "tolvane: nothing of the run for " + caller.name + " was saved: " + base::OneLine(reason);
}

std::string HungUpLine(const userbase::CallerRow& caller) {
    return "tolvane: " + caller.name + " hung up during the run; it went on to its end as if Enter had been pressed";
}

std::string IdleTimeOutLine(const userbase::CallerRow& caller, int idleTimeoutSeconds) {
    return "tolvane: the wait for Enter of " + caller.name + " ended at the idle time-out (" +
           std::to_string(idleTimeoutSeconds) + " s); the run went on to its end as if Enter had been pressed";
}

std::string EarlyEndLine(const userbase::CallerRow& caller, const std::optional<std::string>& reason) {
    return "tolvane: the run for " + caller.name + " ended early: " +
           reason.value_or("the module ended it") + "; nothing changed";
}

std::string NoChangeLine(const userbase::CallerRow& caller) {
    return "tolvane: no change for " + caller.name + " at level " + std::to_string(caller.values.securityLevel) +
           ", " + std::to_string(caller.minutesLeft) + " minutes left; " + Figures(caller);
}

std::string HookLine(const session::HookCall& call, const session::HookOutcome& outcome) {
    return "tolvane: action " + call.action + " for " + call.userName + ": " + outcome.program.string() + " " +
           outcome.text;
}

std::vector<std::pair<session::HookCall, session::HookOutcome>> RunHooks(
    const bbsdir::BbsLayout& layout, const userbase::CallerRow& caller, std::uint16_t node, std::uint16_t newLevel,
    const std::vector<session::HostAction>& actions) {
    std::vector<std::pair<session::HookCall, session::HookOutcome>> ran;
    std::vector<std::string> done;
    for (const session::HostAction& action : actions) {
        if (action.action != TOLVANE_RATIO_ACTION ||
            (action.name != TOLVANE_RAISE_ACTION_NAME && action.name != TOLVANE_LOWER_ACTION_NAME))
            continue;
        if (std::find(done.begin(), done.end(), action.name) != done.end()) continue;
        done.push_back(action.name);
        const session::HookCall call{action.name, caller.name, node, caller.values.securityLevel, newLevel};
        if (auto outcome = session::RunActionHook(layout.ActionsDir(), layout.root, call)) {
            if (IsShippedExample(*outcome, action.name))
                outcome->text = "is the example tolvane init wrote, disabled as shipped: chmod +x it to use it";
            ran.emplace_back(call, *outcome);
        }
    }
    return ran;
}

}  // namespace tolvane::host::run
