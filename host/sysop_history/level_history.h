// The history row of a run that changed the caller's level: who, where,
// when, the level and minutes before and after, the caller's transfer
// figures, and which ratio the change answers.
#pragma once

#include <cstdint>
#include <string>

#include "host/userbase/user_base.h"

namespace tolvane::host::sysop_history {

struct LevelChangeFacts {
    std::uint16_t node = 1;
    std::uint16_t newLevel = 0;
    std::int16_t minutesAfter = 0;
    std::string ratio;
};

userbase::LevelChangeRow MakeLevelChange(const userbase::CallerRow& caller, const LevelChangeFacts& facts);

}  // namespace tolvane::host::sysop_history
