// The commented examples of action hooks that init writes, not executable,
// which a run tells apart from a hook left without its execute bit by mistake.
#pragma once

#include <string>

namespace tolvane::host::run {

// The commented example init writes as the hook of `action` (RATIO_UP or
// RATIO_DW); empty for another action.
std::string ExampleHook(const std::string& action);

}  // namespace tolvane::host::run
