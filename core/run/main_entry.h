// The module's main entry: one run for the caller the host data describes.
#pragma once

#include <cstdint>
#include <optional>

#include "core/enforce/level_decision.h"
#include "core/services/host_services.h"
#include "core/services/record_views.h"

namespace tolvane {

// One run for the caller the host data describes. Returns 0 on every path,
// an early end included, and lets no exception escape.
std::int16_t MainEntry(HostServices& host, HostData& data, std::int16_t wordCount, char** words);

// How a run of MainEntry ended, for a host that tells a failure inside the
// module (out of memory, a broken invariant) from a run that went its way.
enum class RunEnd {
    kNotStarted,  // the records lack a field: nothing was called
    kCompleted,
    kEndedEarly,  // through ExitModule
    kFailed,      // an exception ended the run; what it did so far stands
};

// What a run did: how it ended, and the plan it applied.
struct FinishedRun {
    RunEnd end = RunEnd::kNotStarted;
    RunPlan plan;                               // set once the settings are read
    std::optional<std::int16_t> minutesChange;  // what a lowering added
};

// MainEntry, telling what the run did.
FinishedRun RunToEnd(HostServices& host, HostData& data, std::int16_t wordCount);

}  // namespace tolvane
