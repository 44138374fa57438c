// A preview of the next run: where the caller stands and what the run would
// do to the caller's level and minutes, from the records and the settings
// alone. It calls no host service and writes nothing, so any number of
// previews may run at once, on any threads.
#pragma once

#include <cstdint>
#include <optional>

#include "core/config/ratio_settings.h"
#include "core/enforce/level_decision.h"
#include "core/services/record_views.h"
#include "core/ratio/ratio_statistics.h"

namespace tolvane {

// The run's plan, and the minutes its lowering would add.
struct RunPreview : RunPlan {
    // The minutes a lowering adds, as the run would ask the host to.
    std::optional<std::int16_t> minutesChange;
};

// The run for the caller of `data` with the settings of `source`, when the
// caller has `minutesLeft` minutes left. REQUIRES: HoldsAllFields(data).
RunPreview PreviewRun(const HostData& data, SettingsSource& source, std::int16_t minutesLeft);

// The same with the settings already read, for previews of many callers
// under one TOLVANE.INI; null `settings` stands for a missing one.
// REQUIRES: HoldsAllFields(data).
RunPreview PreviewRun(const HostData& data, const RatioSettings* settings, std::int16_t minutesLeft);

}  // namespace tolvane
