// The node number of the command line: decimal digits only, so that "010"
// is node 10 and not 8, and "0x10" is no node at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane::host::commands {

// The node 1 to module_loader::kMaxNode that `text` writes in decimal
// (leading zeros allowed), or nullopt for any other text.
std::optional<std::uint16_t> ParseNodeNumber(std::string_view text);

}  // namespace tolvane::host::commands
