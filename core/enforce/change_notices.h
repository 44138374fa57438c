// What a run tells the host of a change of level: the message it posts,
// its body begun by a template of SystemDir and its subject, and the host
// action it asks for by name. The C header gives a host the same values.
#pragma once

#include <cstdint>

namespace tolvane {

// The host action a run asks for after a raise and after a lowering.
inline constexpr std::int16_t kRatioHostAction = 5;

struct ChangeNotice {
    const char* templateName;  // in SystemDir
    const char* subject;       // of the message posted
    const char* actionName;    // the host action's name
};

inline constexpr ChangeNotice kRaiseNotice{"ratio.up", "You restored your Ratio", "RATIO_UP"};
inline constexpr ChangeNotice kLowerNotice{"ratio.dwn", "You exceeded your Ratio", "RATIO_DW"};

}  // namespace tolvane
