#include "core/enforce/level_changes.h"

#include <string>

#include "core/enforce/change_notices.h"
#include "core/enforce/notifications.h"

namespace tolvane {
namespace {

int AsLogged(std::uint16_t level) { return static_cast<std::int16_t>(level); }

// The minutes the caller has now: the figure the warning rows read, or, when
// they were not shown, a fresh one from the host (the warning's starting 0
// is no figure of the caller's).
std::int16_t CallerMinutesLeft(HostServices& host, const WarningState& warning) {
    return warning.WarningShown ? warning.MinutesLeftAtWarning : host.MinutesLeft();
}

void RaiseLevel(HostServices& host, const HostData& data, const RatioSettings& settings,
                const LevelChange& change) {
    UserRecord user = CurrentUser(data);
    user.SetSecurityLevel(change.newLevel);
    const std::string name = user.Name();
    host.WriteLog(0, "TOLVANE: %s Upgraded to sec.level %d", name.c_str(), AsLogged(change.newLevel));
    NotifyRatioRestored(host, data, settings);
    host.RunHostAction(kRatioHostAction, kRaiseNotice.actionName);
}

// On a lowering the caller's time follows the row after the caller's old
// level; with no row after it there is nothing to follow, and the minutes
// are not even asked for.
std::optional<std::int16_t> LowerLevel(HostServices& host, const HostData& data, const RatioSettings& settings,
                                       const LevelDecision& decision, const WarningState& warning) {
    UserRecord user = CurrentUser(data);
    user.SetSecurityLevel(decision.change->newLevel);
    std::optional<std::int16_t> minutes;
    if (decision.timeLimitAfter) minutes = MinutesChange(decision, CallerMinutesLeft(host, warning));
    if (minutes) host.AdjustMinutes(*minutes);
    const std::string name = user.Name();
    host.WriteLog(0, "TOLVANE: %s Degraded to sec.level %d", name.c_str(), AsLogged(decision.change->newLevel));
    NotifyRatioExceeded(host, data, settings);
    host.RunHostAction(kRatioHostAction, kLowerNotice.actionName);
    return minutes;
}

}  // namespace

std::optional<std::int16_t> ApplyLevelDecision(HostServices& host, const HostData& data,
                                               const RatioSettings& settings, const RatioStatistics& stats,
                                               const WarningState& warning, const LevelDecision& decision) {
    using Kind = LevelDecision::Kind;
    // The host takes the record up again after each pass over the tiers,
    // whether or not the pass changed it.
    if (stats.WithinKbRatio) {
        if (decision.kind == Kind::kRaise) RaiseLevel(host, data, settings, *decision.change);
        host.RefreshUser();
        if (KeepsBothRatios(stats)) return std::nullopt;
    }
    std::optional<std::int16_t> minutes;
    if (decision.kind == Kind::kLower) minutes = LowerLevel(host, data, settings, decision, warning);
    host.RefreshUser();
    host.Print("\x0C");
    return minutes;
}

}  // namespace tolvane
