#include "enforce/level_changes.h"

#include <string>

#include "enforce/notifications.h"

namespace tolvane {
namespace {

constexpr std::int16_t kRatioHostAction = 5;

int AsLogged(std::uint16_t level) { return static_cast<std::int16_t>(level); }

// The minutes the caller has now: the figure the warning rows read, or, when
// they were not shown, a fresh one from the host (the warning's starting 0
// is no figure of the caller's).
std::int16_t CallerMinutesLeft(HostServices& host, const WarningState& warning) {
    return warning.WarningShown ? warning.MinutesLeftAtWarning : host.MinutesLeft();
}

// On a lowering the caller's time follows the row after the caller's old
// level. With no row after it there is nothing to follow.
void AdjustCallerTime(HostServices& host, const HostData& data, const RatioStatistics& stats,
                      const WarningState& warning) {
    const std::optional<std::int16_t> timeLimit = TimeLimitAfter(Limits(data), stats.CallerLimit);
    if (!timeLimit) return;
    const auto minutes = DecideTimeAdjustment(*timeLimit, CallerMinutesLeft(host, warning));
    if (minutes) host.AdjustMinutes(*minutes);
}

}  // namespace

void TryUpgrade(HostServices& host, const HostData& data, const RatioSettings& settings,
                const RatioStatistics& stats) {
    UserRecord user = CurrentUser(data);
    const auto change = DecideUpgrade(settings, user.SecurityLevel(), stats.WithinFileRatio);
    if (change) {
        user.SetSecurityLevel(change->newLevel);
        const std::string name = user.Name();
        host.WriteLog(0, "TOLVANE: %s Upgraded to sec.level %d", name.c_str(),
                      AsLogged(change->newLevel));
        NotifyRatioRestored(host, data, settings);
        host.RunHostAction(kRatioHostAction, "RATIO_UP");
    }
    host.RefreshUser();
}

void TryDegrade(HostServices& host, const HostData& data, const RatioSettings& settings,
                const RatioStatistics& stats, const WarningState& warning) {
    UserRecord user = CurrentUser(data);
    const auto change = DecideDegrade(settings, user.SecurityLevel());
    if (change) {
        user.SetSecurityLevel(change->newLevel);
        AdjustCallerTime(host, data, stats, warning);
        const std::string name = user.Name();
        host.WriteLog(0, "TOLVANE: %s Degraded to sec.level %d", name.c_str(),
                      AsLogged(change->newLevel));
        NotifyRatioExceeded(host, data, settings);
        host.RunHostAction(kRatioHostAction, "RATIO_DW");
    }
    host.RefreshUser();
    host.Print("\x0C");
}

}  // namespace tolvane
