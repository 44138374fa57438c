/*
 * Reads a node number digit by digit and refuses the text at the first character or value that
 * does not fit.
 */
#include "host/commands/node_number.h"

#include "host/module_loader/lent_records.h"

namespace tolvane::host::commands {

std::optional<std::uint16_t> ParseNodeNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Tested at every digit, so a long text stops before value can wrap.
        if (value > module_loader::kMaxNode) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace tolvane::host::commands
