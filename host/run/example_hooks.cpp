/*
 * Builds the example hook script for either of two host actions from one template, and returns it
 * as text without touching the disk. ExampleHook picks the words, and HookExample puts them in and
 * undoes the percent escapes.
 */
#include "host/run/example_hooks.h"

#include <string_view>

#include "tolvane/tolvane.h"

namespace tolvane::host::run {
namespace {

// Written without the executable bit: a sysop who wants a hook makes it
// executable (chmod +x) after reading it.
constexpr std::string_view kHookExample =
    "#!/bin/sh\n"
    "# A host action hook. tolvane runs DIR/actions/%s, when it is executable,\n"
    "# after a run that %s a caller has been saved. It runs without a shell\n"
    "# around it, with no input, and is killed after 10 seconds. Its exit\n"
    "# status goes to the log and the run's summary; it never changes the run.\n"
    "#\n"
    "#   TOLVANE_ACTION     %s\n"
    "#   TOLVANE_USER       the caller's name, as in bbs.db (UTF-8)\n"
    "#   TOLVANE_NODE       the node the caller is on\n"
    "#   TOLVANE_OLD_LEVEL  the level before the run\n"
    "#   TOLVANE_NEW_LEVEL  the level after it\n"
    "#\n"
    "# To use it: chmod +x this file and replace the line below.\n"
    "# printf '%%s: %%s %%s -> %%s\\n' \"$TOLVANE_ACTION\" \"$TOLVANE_USER\" \"$TOLVANE_OLD_LEVEL\" \"$TOLVANE_NEW_LEVEL\" >&2\n";

std::string HookExample(const char* action, const char* change) {
    std::string text(kHookExample);
    // Each pass replaces the first "%s" left, so the values must follow the template's order. The
    // "%%s" groups come after all three places and are not reached.
    for (const char* value : {action, change, action}) text.replace(text.find("%s"), 2, value);
    std::string unescaped;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Skips the first percent sign of a pair and keeps the second: "%%s" becomes "%s", and
        // "%%s\\n" becomes "%s\\n".
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
        unescaped += text[i];
    }
    return unescaped;
}

}  // namespace

std::string ExampleHook(const std::string& action) {
    if (action == TOLVANE_RAISE_ACTION_NAME) return HookExample(TOLVANE_RAISE_ACTION_NAME, "raised");
    if (action == TOLVANE_LOWER_ACTION_NAME) return HookExample(TOLVANE_LOWER_ACTION_NAME, "lowered");
    return {};
}

}  // namespace tolvane::host::run
