/*
 * Wraps ParseNodeNumber as a CLI11 validator, which accepts a value by returning an empty text.
 */
#include "host/commands/node_option.h"

#include <algorithm>
#include <string>

#include "host/commands/node_number.h"
#include "host/module_loader/lent_records.h"

namespace tolvane::host::commands {

const std::string kMaxNodeText = std::to_string(module_loader::kMaxNode);

CLI::Validator NodeNumber() {
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            if (ParseNodeNumber(text)) return {};
            // Chooses the wording only: "0" is all digits and so outside the range, while "0x10",
            // "-1" and an empty text are not numbers.
            const bool digits =
                !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (!digits) return text + " is not a number; give a node from 1 to " + kMaxNodeText + " in decimal";
            return text + " is outside 1.." + kMaxNodeText;
        },
        "");
}

}  // namespace tolvane::host::commands
