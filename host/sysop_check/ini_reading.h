// TOLVANE.INI as a run reads it: the host's settings reader gives each key's
// value within the size the module hands it, and the host's decimal
// conversion turns it into the 16 bits the module keeps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/ini_keys.h"
#include "host/settings/settings_text.h"

namespace tolvane::host::sysop_check {

struct KeyReading {
    const IniKey* key = nullptr;                // one of kIniKeys
    std::optional<settings::SettingLine> line;  // the line the run reads; none when unset
    std::string kept;                           // the value as the run's buffer holds it
    std::uint16_t bits = 0;                     // the low 16 bits of its conversion
};

// One reading for each of kIniKeys, in that order.
std::vector<KeyReading> ReadAsRun(std::string_view iniText);

// The reading of `key` among `readings`, which ReadAsRun gave.
const KeyReading& ReadingOf(const std::vector<KeyReading>& readings, const IniKey& key);

// The tier levels, file ratios and message area a run takes from its
// reading, as its fields hold them; 0 for a key that is not set.
struct RunSettings {
    std::array<std::int16_t, kTierCount> levels{};       // SECURITYn, index n - 1
    std::array<std::uint32_t, kTierCount> fileRatios{};  // FILERATIOn, index n - 1
    std::uint16_t messageArea = 0;

    std::int16_t Security(int tier) const { return levels[static_cast<std::size_t>(tier - 1)]; }
    std::uint32_t FileRatio(int tier) const { return fileRatios[static_cast<std::size_t>(tier - 1)]; }
};

// The settings those readings give a run.
RunSettings SettingsOf(const std::vector<KeyReading>& readings);

}  // namespace tolvane::host::sysop_check
