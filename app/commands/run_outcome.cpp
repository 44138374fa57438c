#include "commands/run_outcome.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "check/ini_reading.h"
#include "history/level_history.h"

namespace tolvane::commands {
namespace {

constexpr std::int16_t kRatioHostAction = 5;

std::optional<std::string> ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const records::LimitValues* FirstLimitOf(const std::vector<records::LimitValues>& limits, std::uint16_t level) {
    const auto row = std::find_if(limits.begin(), limits.end(),
                                  [&](const records::LimitValues& limit) { return limit.level == level; });
    return row == limits.end() ? nullptr : &*row;
}

std::string Figures(const bbs::CallerRow& caller) {
    return "downloaded " + std::to_string(caller.values.kbDownloaded) + " KB in " +
           std::to_string(caller.values.numDownloads) + " files, uploaded " +
           std::to_string(caller.values.kbUploaded) + " KB in " + std::to_string(caller.values.numUploads) +
           " files";
}

}  // namespace

std::optional<std::string> EarlyEndReason(const bbs::BbsLayout& layout, const bbs::CallerRow& caller,
                                          const std::vector<records::LimitValues>& limits) {
    const std::filesystem::path ini = layout.IniFile();
    std::error_code error;
    if (!std::filesystem::is_regular_file(ini, error)) return "no TOLVANE.INI at " + ini.string();
    const std::uint16_t level = caller.values.securityLevel;
    const records::LimitValues* limit = FirstLimitOf(limits, level);
    if (limit == nullptr) return "level " + std::to_string(level) + " has no limits row";
    if (limit->ratioPercent == 0) return "the ratio of level " + std::to_string(level) + " is 0";
    return std::nullopt;
}

std::optional<bbs::LevelChangeRow> LevelChangeOf(const bbs::BbsLayout& layout, const bbs::CallerRow& caller,
                                                 const std::vector<records::LimitValues>& limits,
                                                 std::uint16_t node, std::uint16_t newLevel,
                                                 std::int16_t minutesAfter) {
    if (newLevel == caller.values.securityLevel) return std::nullopt;
    std::string ratio = "kept";
    // A lowering answers an exceeded ratio; which one is judged on the
    // figures and settings the run started with.
    if (newLevel < caller.values.securityLevel) {
        const auto ini = ReadText(layout.IniFile());
        const RatioSettings settings = check::SettingsOf(check::ReadAsRun(ini.value_or("")));
        ratio = history::JudgeRatios(caller.values, limits, settings);
    }
    return history::MakeLevelChange(caller, {node, newLevel, minutesAfter, ratio});
}

std::string NothingSavedLine(const bbs::CallerRow& caller, const std::string& reason) {
    return "tolvane: nothing of the run for " + caller.name + " was saved: " + reason;
}

std::string EarlyEndLine(const bbs::CallerRow& caller, const std::optional<std::string>& reason) {
    return "tolvane: the run for " + caller.name + " ended early: " +
           reason.value_or("the module ended it") + "; nothing changed";
}

std::string NoChangeLine(const bbs::CallerRow& caller) {
    return "tolvane: no change for " + caller.name + " at level " + std::to_string(caller.values.securityLevel) +
           ", " + std::to_string(caller.minutesLeft) + " minutes left; " + Figures(caller);
}

std::string HookLine(const hooks::HookCall& call, const hooks::HookOutcome& outcome) {
    return "tolvane: action " + call.action + " for " + call.userName + ": " + outcome.program.string() + " " +
           outcome.text;
}

std::vector<std::pair<hooks::HookCall, hooks::HookOutcome>> RunHooks(
    const bbs::BbsLayout& layout, const bbs::CallerRow& caller, std::uint16_t node, std::uint16_t newLevel,
    const std::vector<services::HostAction>& actions) {
    std::vector<std::pair<hooks::HookCall, hooks::HookOutcome>> ran;
    std::vector<std::string> done;
    for (const services::HostAction& action : actions) {
        if (action.action != kRatioHostAction || (action.name != "RATIO_UP" && action.name != "RATIO_DW")) continue;
        if (std::find(done.begin(), done.end(), action.name) != done.end()) continue;
        done.push_back(action.name);
        const hooks::HookCall call{action.name, caller.name, node, caller.values.securityLevel, newLevel};
        if (auto outcome = hooks::RunActionHook(layout.ActionsDir(), call)) ran.emplace_back(call, *outcome);
    }
    return ran;
}

}  // namespace tolvane::commands
