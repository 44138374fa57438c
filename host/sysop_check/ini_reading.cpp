/*
 * Turns INI text into one reading per known key, then folds the readings into the typed numbers a
 * run uses. ReadAsRun searches the listed setting lines once for each key; ReadingOf and
 * SettingsOf work from its result alone. Keys are matched by the address of their kIniKeys entry,
 * not by name.
 */
#include "host/sysop_check/ini_reading.h"

#include <algorithm>

#include "host/base/ascii_text.h"

namespace tolvane::host::sysop_check {

std::vector<KeyReading> ReadAsRun(std::string_view iniText) {
    const std::vector<settings::SettingLine> lines = settings::ListSettingLines(iniText);
    std::vector<KeyReading> readings;
    for (const IniKey& key : kIniKeys) {
        KeyReading reading;
        reading.key = &key;
        // The first matching line wins; a later line for the same key is ignored.
        const auto first = std::find_if(lines.begin(), lines.end(), [&](const settings::SettingLine& line) {
            return settings::FindIniKey(line.key) == &key;
        });
        if (first != lines.end()) {
            reading.line = *first;
            std::string buffer(key.capacity, '\0');
            settings::PlaceValue(first->value, buffer.data(), key.capacity);
            reading.kept = buffer.c_str();
            // The cast keeps the low 16 bits, so a converted 65546 becomes 10.
            if (key.IsNumber())
                reading.bits = static_cast<std::uint16_t>(settings::DecimalToNumber(reading.kept.c_str()));
        }
        readings.push_back(std::move(reading));
    }
    return readings;
}

const KeyReading& ReadingOf(const std::vector<KeyReading>& readings, const IniKey& key) {
    // Dereferenced without an end test, so key must be the kIniKeys entry itself; a copy has
    // another address.
    return *std::find_if(readings.begin(), readings.end(),
                         [&](const KeyReading& reading) { return reading.key == &key; });
}

RunSettings SettingsOf(const std::vector<KeyReading>& readings) {
    RunSettings settings;
    for (const KeyReading& reading : readings) {
        if (!reading.line) continue;
        const IniKey& key = *reading.key;
        const std::int32_t field = key.AsField(reading.bits);
        // Tier 1 fills index 0. Worked out on demand, so kinds without a tier never compute an
        // index.
        const auto tierIndex = [&] { return static_cast<std::size_t>(key.tier - 1); };
        switch (key.kind) {
            case IniKeyKind::kLevel: settings.levels[tierIndex()] = static_cast<std::int16_t>(field); break;
            case IniKeyKind::kFileRatio: settings.fileRatios[tierIndex()] = static_cast<std::uint32_t>(field); break;
            case IniKeyKind::kArea: settings.messageArea = static_cast<std::uint16_t>(field); break;
            case IniKeyKind::kTearLine: break;
        }
    }
    return settings;
}

}  // namespace tolvane::host::sysop_check
