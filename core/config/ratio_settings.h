// RatioSettings: the values of TOLVANE.INI for one run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/config/ini_keys.h"
#include "core/services/record_views.h"
#include "core/services/host_services.h"

namespace tolvane {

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

// Puts the 16 bits a run keeps of numeric key `key` into the key's field.
void StoreSetting(RatioSettings& settings, const IniKey& key, std::uint16_t bits);

// Where the settings come from: the host's settings reader during a run, or
// any other keeper of a TOLVANE.INI (a preview's lookup, a test's text). The
// module's own rules - the keys of kIniKeys in their order, each read within
// its size, the blank refill, the 16 bits kept - stay in ReadRatioSettings.
class SettingsSource {
public:
    virtual ~SettingsSource() = default;

    // False when there is no settings file at all.
    virtual bool Exists() = 0;
    // As HostServices::ReadSetting, for the one settings file of the source.
    virtual bool Lookup(const char* key, char* buffer, std::uint16_t capacity) = 0;
    // Decimal text to a number; the low 16 bits of its value.
    virtual std::int16_t DecimalToNumber(const char* text) = 0;
};

// The settings of `source`, or nullopt when it has no settings file.
std::optional<RatioSettings> ReadRatioSettings(SettingsSource& source);

// Reads TOLVANE.INI from the PEX directory through the host's settings
// reader; nullopt when the file is missing (the caller then ends the run).
std::optional<RatioSettings> LoadRatioSettings(HostServices& host, const HostData& data);

// What a caller sees when TOLVANE.INI is missing.
void ShowMissingIniScreen(HostServices& host);

}  // namespace tolvane
