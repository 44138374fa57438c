// The caller's screen: title bar, statistics box and the warning rows.
#pragma once

#include <cstdint>

#include "core/services/host_services.h"
#include "core/ratio/ratio_statistics.h"

namespace tolvane {

// Set by ShowRatioWarning; read by the lowering of ApplyLevelDecision.
struct WarningState {
    bool WarningShown = false;
    std::int16_t MinutesLeftAtWarning = 0;
};

// The title box and the statistics box down to the rule row of its lower block.
void ShowStatistics(HostServices& host, const RatioStatistics& stats);

// The allowance row and the closing rows, when WithinKbRatio holds.
void FinishStatistics(HostServices& host, const RatioStatistics& stats);

// The warning rows that close the box when WithinKbRatio fails; then reads
// the caller's minutes left.
WarningState ShowRatioWarning(HostServices& host, const RatioStatistics& stats);

}  // namespace tolvane
