// The keys of TOLVANE.INI: the one table that a run's reading, `check` and
// the audit's proposals all walk, so that they agree on every key's size and
// range.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace tolvane {

// The settings file; it stands in the PEX directory.
inline constexpr char kIniFileName[] = "TOLVANE.INI";

// The ratio tiers, each a level SECURITYn with a file ratio FILERATIOn.
inline constexpr int kTierCount = 4;

// The sizes handed to the settings reader, terminator included. They bound
// what a value can hold, so they are part of how TOLVANE.INI is read.
inline constexpr std::uint16_t kNumberCapacity = 6;
inline constexpr std::uint16_t kTearLineCapacity = 60;

// The field a key lands in: a tier's level or file ratio (with the key's
// tier), the message area, or the tear line.
enum class IniKeyKind { kLevel, kFileRatio, kArea, kTearLine };

struct IniKey {
    const char* name;
    IniKeyKind kind;
    int tier;                 // 1 to 4 for SECURITYn and FILERATIOn, else 0
    std::uint16_t capacity;   // the size handed to the settings reader
    std::int32_t low, high;   // the values its field holds; none for TEARLINE

    constexpr bool IsNumber() const { return kind != IniKeyKind::kTearLine; }
    // The longest value text a run keeps of the key.
    constexpr std::size_t KeptLength() const { return capacity - 1u; }
    // The low 16 bits a run keeps of a number, as its field holds them.
    constexpr std::int32_t AsField(std::uint16_t bits) const {
        return kind == IniKeyKind::kLevel ? std::int32_t{static_cast<std::int16_t>(bits)} : std::int32_t{bits};
    }
};

namespace ini_ranges {
inline constexpr std::int32_t kLevelLow = std::numeric_limits<std::int16_t>::min();
inline constexpr std::int32_t kLevelHigh = std::numeric_limits<std::int16_t>::max();
// A file ratio's 32 bits hold the 16 bits read without sign, as the area does.
inline constexpr std::int32_t kUnsignedHigh = std::numeric_limits<std::uint16_t>::max();
}  // namespace ini_ranges

// In the order a run reads them, which the host sees: the levels, the file
// ratios from tier 4 down, the area, and the tear line last.
inline constexpr std::array<IniKey, 10> kIniKeys = {{
    {"SECURITY1", IniKeyKind::kLevel, 1, kNumberCapacity, ini_ranges::kLevelLow, ini_ranges::kLevelHigh},
    {"SECURITY2", IniKeyKind::kLevel, 2, kNumberCapacity, ini_ranges::kLevelLow, ini_ranges::kLevelHigh},
    {"SECURITY3", IniKeyKind::kLevel, 3, kNumberCapacity, ini_ranges::kLevelLow, ini_ranges::kLevelHigh},
    {"SECURITY4", IniKeyKind::kLevel, 4, kNumberCapacity, ini_ranges::kLevelLow, ini_ranges::kLevelHigh},
    {"FILERATIO4", IniKeyKind::kFileRatio, 4, kNumberCapacity, 0, ini_ranges::kUnsignedHigh},
    {"FILERATIO3", IniKeyKind::kFileRatio, 3, kNumberCapacity, 0, ini_ranges::kUnsignedHigh},
    {"FILERATIO2", IniKeyKind::kFileRatio, 2, kNumberCapacity, 0, ini_ranges::kUnsignedHigh},
    {"FILERATIO1", IniKeyKind::kFileRatio, 1, kNumberCapacity, 0, ini_ranges::kUnsignedHigh},
    {"MSGAREA", IniKeyKind::kArea, 0, kNumberCapacity, 0, ini_ranges::kUnsignedHigh},
    {"TEARLINE", IniKeyKind::kTearLine, 0, kTearLineCapacity, 0, 0},
}};

// The key of tier `tier`'s level or file ratio, tier 1 to kTierCount.
constexpr const IniKey& TierKey(IniKeyKind kind, int tier) {
    for (const IniKey& key : kIniKeys)
        if (key.kind == kind && key.tier == tier) return key;
    return kIniKeys.front();  // not reached: every tier has both keys, as below
}

constexpr bool EveryTierHasItsKeys() {
    for (int tier = 1; tier <= kTierCount; ++tier)
        for (const IniKeyKind kind : {IniKeyKind::kLevel, IniKeyKind::kFileRatio}) {
            const IniKey& key = TierKey(kind, tier);
            if (key.kind != kind || key.tier != tier) return false;
        }
    return true;
}
static_assert(EveryTierHasItsKeys());

}  // namespace tolvane
