// The history row of a run that changed the caller's level: who, where,
// when, the level and minutes before and after, the caller's transfer
// figures, and which ratio the change answers.
#pragma once

#include <cstdint>
#include <string>

#include "host/userbase/user_base.h"

namespace tolvane::history {

struct LevelChangeFacts {
    std::uint16_t node = 1;
    std::uint16_t newLevel = 0;
    std::int16_t minutesAfter = 0;
    std::string ratio;
};

bbs::LevelChangeRow MakeLevelChange(const bbs::CallerRow& caller, const LevelChangeFacts& facts);

}  // namespace tolvane::history
