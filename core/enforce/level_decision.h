// Which change of level the ratio policy makes, as values alone: no host
// call, no screen, no record written. A run decides once, here, and applies
// the decision (level_changes.h); a preview of a run reports the same value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/config/ratio_settings.h"
#include "core/services/record_views.h"
#include "core/ratio/ratio_statistics.h"

namespace tolvane {

// A decided change of level: the tier that applies and the level it sets.
struct LevelChange {
    int tier = 0;
    std::uint16_t newLevel = 0;
};

// Which tier a raise applies, if any: the first tier n whose SECURITYn - 1 is
// the caller's level while the file ratio holds. Tiers with SECURITYn below 1
// take no part.
std::optional<LevelChange> DecideRaise(const RatioSettings& settings, std::uint16_t level,
                                       bool withinFileRatio);

// Which tier a lowering applies, if any: the first tier n whose SECURITYn is
// the caller's level. Tiers with SECURITYn below 1 take no part.
std::optional<LevelChange> DecideLower(const RatioSettings& settings, std::uint16_t level);

// The minutes to add on a lowering: TimeLimit of the row after CallerLimit
// against the caller's minutes left; nullopt when no call is to be made.
std::optional<std::int16_t> DecideTimeAdjustment(std::int16_t timeLimit, std::int16_t minutesLeft);

// The TimeLimit a lowering follows: that of the row directly after the
// caller's own; nullopt when the caller's row is the last.
std::optional<std::int16_t> TimeLimitAfter(const LimitTable& table, std::size_t callerLimit);

// A raise is only ever tried with both ratios kept, and exactly then the run
// ends after it; in every other case the lowering step runs.
inline bool KeepsBothRatios(const RatioStatistics& stats) {
    return stats.WithinKbRatio && stats.WithinFileRatio;
}

// What a run does to the caller's level.
struct LevelDecision {
    enum class Kind : std::uint8_t {
        kRaise,       // to change->newLevel
        kLower,       // to change->newLevel, the minutes following timeLimitAfter
        kKeep,        // no rule applies
        kNoRatio,     // the run ends before any box; see noRatio
        kNoSettings,  // no TOLVANE.INI: the run shows its error screen and ends
    };
    Kind kind = Kind::kKeep;
    std::optional<LevelChange> change;           // kRaise and kLower
    std::optional<std::int16_t> timeLimitAfter;  // kLower: TimeLimitAfter, if any
    NoRatioReason noRatio = NoRatioReason::kNoLimitRow;

    bool EndsEarly() const { return kind == Kind::kNoRatio || kind == Kind::kNoSettings; }
};

// The decision for the caller at `level` in `table` under `settings` (null
// when there is no TOLVANE.INI), from where the caller stands.
LevelDecision DecideLevelChange(const RatioSettings* settings, const RatioStanding& standing,
                                std::uint16_t level, const LimitTable& table);

// The caller's change of minutes on a decided lowering, with `minutesLeft`
// the caller's minutes when the lowering is made; nullopt when the minutes
// are left alone.
std::optional<std::int16_t> MinutesChange(const LevelDecision& decision, std::int16_t minutesLeft);

// What a run decides before it shows or changes anything: where the caller
// of the records stands, and the decision on the caller's level.
struct RunPlan {
    RatioStanding standing;  // the caller's figures; empty without settings
    LevelDecision decision;
};

// The plan for the caller of `data` under `settings`, null for a missing
// TOLVANE.INI. REQUIRES: HoldsAllFields(data).
RunPlan PlanRun(const HostData& data, const RatioSettings* settings);

}  // namespace tolvane
