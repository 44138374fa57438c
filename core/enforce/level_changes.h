// Applying the run's level decision: raising or lowering the caller's
// security level between the tiers, with its log line, notification and
// host action, and the refreshes and clear screen that close the run.
#pragma once

#include <cstdint>
#include <optional>

#include "core/config/ratio_settings.h"
#include "core/enforce/level_decision.h"
#include "core/services/record_views.h"
#include "core/services/host_services.h"
#include "core/ratio/ratio_statistics.h"
#include "core/screens/statistics_screen.h"

namespace tolvane {

// The run's last steps for a decision that does not end the run early: the
// raising pass when the Kbyte ratio is kept, the lowering pass unless both
// ratios are kept, each closed by RefreshUser, the lowering pass by a clear
// screen as well. Returns the minutes a lowering added, if any.
// REQUIRES: !decision.EndsEarly(), and `stats` the figures it was made on.
std::optional<std::int16_t> ApplyLevelDecision(HostServices& host, const HostData& data,
                                               const RatioSettings& settings, const RatioStatistics& stats,
                                               const WarningState& warning, const LevelDecision& decision);

}  // namespace tolvane
