// Raising and lowering the caller's security level between the tiers.
#pragma once

#include <cstdint>
#include <optional>

#include "config/ratio_settings.h"
#include "host/record_views.h"
#include "host/host_services.h"
#include "ratio/ratio_statistics.h"
#include "screens/statistics_screen.h"

namespace tolvane {

// A decided change of level: the tier that applies and the level it sets.
struct LevelChange {
    int tier = 0;
    std::uint16_t newLevel = 0;
};

// Which tier a raise applies, if any: the first tier n whose SECURITYn - 1 is
// the caller's level while the file ratio holds. Tiers with SECURITYn below 1
// take no part.
std::optional<LevelChange> DecideUpgrade(const RatioSettings& settings, std::uint16_t level,
                                         bool withinFileRatio);

// Which tier a lowering applies, if any: the first tier n whose SECURITYn is
// the caller's level. Tiers with SECURITYn below 1 take no part.
std::optional<LevelChange> DecideDegrade(const RatioSettings& settings, std::uint16_t level);

// The minutes to add on a lowering: TimeLimit of the row after CallerLimit
// against the caller's minutes left; nullopt when no call is to be made.
std::optional<std::int16_t> DecideTimeAdjustment(std::int16_t timeLimit, std::int16_t minutesLeft);

void TryUpgrade(HostServices& host, const HostData& data, const RatioSettings& settings,
                const RatioStatistics& stats);
void TryDegrade(HostServices& host, const HostData& data, const RatioSettings& settings,
                const RatioStatistics& stats, const WarningState& warning);

}  // namespace tolvane
