// What a run tells the host of a change of level: the host action it asks
// for by name. The C header gives a host the same values.
#pragma once

#include <cstdint>

namespace tolvane {

// The host action a run asks for after a raise and after a lowering.
inline constexpr std::int16_t kRatioHostAction = 5;

struct ChangeNotice {
    const char* actionName;  // the host action's name
};

inline constexpr ChangeNotice kRaiseNotice{"RATIO_UP"};
inline constexpr ChangeNotice kLowerNotice{"RATIO_DW"};

}  // namespace tolvane
