// The module's main entry and its early exit.
#pragma once

#include <cstdint>

#include "host/record_views.h"
#include "host/host_services.h"

namespace tolvane {

// One run for the caller the host data describes. Returns 0 on every path,
// an early end included, and lets no exception escape.
std::int16_t MainEntry(HostServices& host, HostData& data, std::int16_t wordCount, char** words);

// Ends the run from any depth: tells the host, then unwinds to MainEntry.
[[noreturn]] void EndRunEarly(HostServices& host);

}  // namespace tolvane
