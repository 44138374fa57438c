/*
 * Reads an INI text into one reading for each known key, then turns the readings into ratio
 * settings. ReadAsRun keeps the order of the table and returns a reading for a missing key too,
 * with no line set; SettingsOf skips those. Readings point into the table, which lasts as long as
 * the program.
 */
#include "check/ini_reading.h"

#include <algorithm>

#include "text/ascii_text.h"

namespace tolvane::check {

// Names must be in capitals, because the search folds the letters of the line and not these. The
// last two numbers are the buffer size for the value and the tier, counted from 1, or 0 for a key
// without one.
const std::array<IniKey, 10> kIniKeys = {{
    {"SECURITY1", KeyKind::kLevel, 6, 1},
    {"SECURITY2", KeyKind::kLevel, 6, 2},
    {"SECURITY3", KeyKind::kLevel, 6, 3},
    {"SECURITY4", KeyKind::kLevel, 6, 4},
    {"FILERATIO4", KeyKind::kFileRatio, 6, 4},
    {"FILERATIO3", KeyKind::kFileRatio, 6, 3},
    {"FILERATIO2", KeyKind::kFileRatio, 6, 2},
    {"FILERATIO1", KeyKind::kFileRatio, 6, 1},
    {"MSGAREA", KeyKind::kArea, 6, 0},
    {"TEARLINE", KeyKind::kTearLine, 60, 0},
}};

std::vector<KeyReading> ReadAsRun(std::string_view iniText) {
    const std::vector<settings::SettingLine> lines = settings::ListSettingLines(iniText);
    std::vector<KeyReading> readings;
    for (const IniKey& key : kIniKeys) {
        KeyReading reading;
        reading.key = &key;
        // The first matching line wins; later duplicates are ignored.
        const auto first = std::find_if(lines.begin(), lines.end(), [&](const settings::SettingLine& line) {
            return line.key.size() == key.name.size() &&
                   std::equal(line.key.begin(), line.key.end(), key.name.begin(), [](char a, char b) {
                       return text::UpperAscii(a) == b;
                   });
        });
        if (first != lines.end()) {
            reading.line = *first;
            std::string buffer(key.capacity, '\0');
            settings::PlaceValue(first->value, buffer.data(), key.capacity);
            // The value is kept up to its first NUL. The string's own terminator ends the read
            // even when the buffer is full.
            reading.kept = buffer.c_str();
            if (key.kind != KeyKind::kTearLine)
                reading.bits = static_cast<std::uint16_t>(settings::DecimalToNumber(reading.kept.c_str()));
        }
        readings.push_back(std::move(reading));
    }
    return readings;
}

RatioSettings SettingsOf(const std::vector<KeyReading>& readings) {
    RatioSettings settings;
    for (const KeyReading& reading : readings) {
        if (!reading.line) continue;
        // For tier 0 this is no valid index; the two cases that use it have tiers 1 to 4.
        const auto index = static_cast<std::size_t>(reading.key->tier - 1);
        switch (reading.key->kind) {
            // The same 16 bits are read as signed here, so 65535 is stored as -1, while the ratios
            // and the area stay unsigned.
            case KeyKind::kLevel: settings.SECURITY[index] = static_cast<std::int16_t>(reading.bits); break;
            case KeyKind::kFileRatio: settings.FILERATIO[index] = reading.bits; break;
            case KeyKind::kArea: settings.MSGAREA = reading.bits; break;
            case KeyKind::kTearLine: break;
        }
    }
    return settings;
}

}  // namespace tolvane::check
