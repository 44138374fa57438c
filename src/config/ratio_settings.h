// RatioSettings: the values of TOLVANE.INI for one run.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/record_views.h"
#include "host/host_services.h"

namespace tolvane {

inline constexpr int kTierCount = 4;
// Capacity of the finished tear line, terminator included.
inline constexpr std::size_t kMessageTrailerCapacity = 80;

struct RatioSettings {
    // SECURITY1..SECURITY4 and FILERATIO1..FILERATIO4, index n - 1 for tier n.
    std::array<std::int16_t, kTierCount> SECURITY{};
    std::array<std::uint32_t, kTierCount> FILERATIO{};  // each 0 to 65535
    std::uint16_t MSGAREA = 0;
    // The TEARLINE value in its finished form; empty when the key is missing.
    std::string MessageTrailer;

    std::int16_t Security(int tier) const { return SECURITY[static_cast<std::size_t>(tier - 1)]; }
    std::uint32_t FileRatio(int tier) const { return FILERATIO[static_cast<std::size_t>(tier - 1)]; }
};

// Reads TOLVANE.INI from the PEX directory through the host's settings reader.
// When the file is missing, shows the error screen and ends the run early
// (does not return).
RatioSettings LoadRatioSettings(HostServices& host, const HostData& data);

}  // namespace tolvane
