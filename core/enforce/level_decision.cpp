/*
 * Works out from the caller's level, ratio figures and configured tiers whether the level rises,
 * falls or stays, without calling the host. PlanRun finds the caller's standing and hands it to
 * DecideLevelChange, which tries a raise or a lowering. The minutes are left to MinutesChange,
 * since they depend on the time left when the lowering is made.
 */
#include "core/enforce/level_decision.h"

namespace tolvane {
namespace {

// A tier set below 1 has no level under it to lower to or raise from, so it
// takes no part in either change: no level goes below 0 and no raise lowers.
bool TakesPart(std::int16_t tierLevel) { return tierLevel >= 1; }

}  // namespace

std::optional<LevelChange> DecideRaise(const RatioSettings& settings, std::uint16_t level,
                                       bool withinFileRatio) {
    if (!withinFileRatio) return std::nullopt;
    // The lowest tier number wins when two tiers share a level. With SECURITY1 at 20, a caller at
    // 19 goes to 20, undoing what DecideLower does at 20.
    for (int tier = 1; tier <= kTierCount; ++tier) {
        const std::int16_t tierLevel = settings.Security(tier);
        if (TakesPart(tierLevel) && level == static_cast<std::uint16_t>(tierLevel - 1))
            return LevelChange{tier, static_cast<std::uint16_t>(tierLevel)};
    }
    return std::nullopt;
}

std::optional<LevelChange> DecideLower(const RatioSettings& settings, std::uint16_t level) {
    for (int tier = 1; tier <= kTierCount; ++tier) {
        const std::int16_t tierLevel = settings.Security(tier);
        if (TakesPart(tierLevel) && level == static_cast<std::uint16_t>(tierLevel))
            return LevelChange{tier, static_cast<std::uint16_t>(tierLevel - 1)};
    }
    return std::nullopt;
}

std::optional<std::int16_t> DecideTimeAdjustment(std::int16_t timeLimit, std::int16_t minutesLeft) {
    // With a limit of 30, 10 minutes left gives 22, 30 left gives 2, and 31 left gives nullopt.
    if (timeLimit < minutesLeft) return std::nullopt;
    // The caller is given the time limit of the row after the old level's,
    // and two minutes more; the sum is kept in the host's 16 bits.
    return static_cast<std::int16_t>(timeLimit - minutesLeft + 2);
}

std::optional<std::int16_t> TimeLimitAfter(const LimitTable& table, std::size_t callerLimit) {
    const std::size_t nextRow = callerLimit + 1;
    // In a table of 5 rows, callerLimit 4 gives nextRow 5, which is past the end.
    if (nextRow >= table.RowCount()) return std::nullopt;
    return table.Row(nextRow).TimeLimit();
}

LevelDecision DecideLevelChange(const RatioSettings* settings, const RatioStanding& standing,
                                std::uint16_t level, const LimitTable& table) {
    using Kind = LevelDecision::Kind;
    LevelDecision decision;
    // Tested before the standing: PlanRun leaves that empty without settings, and the result would
    // otherwise be kNoRatio.
    if (settings == nullptr) {
        decision.kind = Kind::kNoSettings;
        return decision;
    }
    if (!standing.stats) {
        decision.kind = Kind::kNoRatio;
        decision.noRatio = standing.noRatio;
        return decision;
    }
    const RatioStatistics& stats = *standing.stats;
    if (KeepsBothRatios(stats)) {
        decision.change = DecideRaise(*settings, level, stats.WithinFileRatio);
        decision.kind = decision.change ? Kind::kRaise : Kind::kKeep;
        return decision;
    }
    decision.change = DecideLower(*settings, level);
    // A broken ratio at a level no tier names changes nothing; kind is still its default, kKeep.
    if (!decision.change) return decision;
    decision.kind = Kind::kLower;
    decision.timeLimitAfter = TimeLimitAfter(table, stats.CallerLimit);
    return decision;
}

std::optional<std::int16_t> MinutesChange(const LevelDecision& decision, std::int16_t minutesLeft) {
    if (decision.kind != LevelDecision::Kind::kLower || !decision.timeLimitAfter) return std::nullopt;
    return DecideTimeAdjustment(*decision.timeLimitAfter, minutesLeft);
}

RunPlan PlanRun(const HostData& data, const RatioSettings* settings) {
    RunPlan plan;
    // The settings are dereferenced here, so null skips this step; DecideLevelChange accepts null
    // itself.
    if (settings != nullptr) plan.standing = FindRatioStanding(data, *settings);
    plan.decision = DecideLevelChange(settings, plan.standing, CurrentUser(data).SecurityLevel(), Limits(data));
    return plan;
}

}  // namespace tolvane
