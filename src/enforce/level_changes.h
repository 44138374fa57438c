// Raising and lowering the caller's security level between the tiers.
#pragma once

#include "config/ratio_settings.h"
#include "enforce/level_decision.h"
#include "host/record_views.h"
#include "host/host_services.h"
#include "ratio/ratio_statistics.h"
#include "screens/statistics_screen.h"

namespace tolvane {

void TryUpgrade(HostServices& host, const HostData& data, const RatioSettings& settings,
                const RatioStatistics& stats);
void TryDegrade(HostServices& host, const HostData& data, const RatioSettings& settings,
                const RatioStatistics& stats, const WarningState& warning);

}  // namespace tolvane
