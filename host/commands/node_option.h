// The check of a --node option, for run and door.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace tolvane::host::commands {

// module_loader::kMaxNode, as the help and the refusals write it.
extern const std::string kMaxNodeText;

// The node as a decimal number from 1 to kMaxNode. The help shows the range
// in words, not as a type.
CLI::Validator NodeNumber();

}  // namespace tolvane::host::commands
