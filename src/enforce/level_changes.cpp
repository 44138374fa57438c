#include "enforce/level_changes.h"

#include <string>

#include "enforce/notifications.h"

namespace tolvane {
namespace {

constexpr std::int16_t kRatioHostAction = 5;

// A tier set below 1 has no level under it to lower to or raise from, so it
// takes no part in either change: no level goes below 0 and no raise lowers.
bool TakesPart(std::int16_t tierLevel) { return tierLevel >= 1; }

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
    const LimitTable table = Limits(data);
    const std::size_t nextRow = stats.CallerLimit + 1;
    if (nextRow >= table.RowCount()) return;
    const std::int16_t timeLimit = table.Row(nextRow).TimeLimit();
    const auto minutes = DecideTimeAdjustment(timeLimit, CallerMinutesLeft(host, warning));
    if (minutes) host.AdjustMinutes(*minutes);
}

}  // namespace

std::optional<LevelChange> DecideUpgrade(const RatioSettings& settings, std::uint16_t level,
                                         bool withinFileRatio) {
    if (!withinFileRatio) return std::nullopt;
    for (int tier = 1; tier <= kTierCount; ++tier) {
        const std::int16_t tierLevel = settings.Security(tier);
        if (TakesPart(tierLevel) && level == static_cast<std::uint16_t>(tierLevel - 1))
            return LevelChange{tier, static_cast<std::uint16_t>(tierLevel)};
    }
    return std::nullopt;
}

std::optional<LevelChange> DecideDegrade(const RatioSettings& settings, std::uint16_t level) {
    for (int tier = 1; tier <= kTierCount; ++tier) {
        const std::int16_t tierLevel = settings.Security(tier);
        if (TakesPart(tierLevel) && level == static_cast<std::uint16_t>(tierLevel))
            return LevelChange{tier, static_cast<std::uint16_t>(tierLevel - 1)};
    }
    return std::nullopt;
}

std::optional<std::int16_t> DecideTimeAdjustment(std::int16_t timeLimit, std::int16_t minutesLeft) {
    if (timeLimit < minutesLeft) return std::nullopt;
    // The caller is given the time limit of the row after the old level's,
    // and two minutes more; the sum is kept in the host's 16 bits.
    return static_cast<std::int16_t>(timeLimit - minutesLeft + 2);
}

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
