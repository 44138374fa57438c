/*
 * Opens the user base for a command and words the errors about callers it lacks. Both openers end
 * in storage::OpenUserBase, and failed results leave here as exceptions through OrThrow.
 */
#include "commands/command_user_base.h"

#include <iostream>
#include <vector>

#include "base/host_error.h"
#include "base/shown_text.h"
#include "userbase_open/user_base_store.h"

namespace tolvane::commands {

// Escaping covers the whole line, so a line break inside it cannot start a second one; the closing
// newline is added afterwards.
void SayUserBaseWaits(std::string_view line) {
    std::cerr << "tolvane: " << text::EscapeForTerminal(line) << "\n" << std::flush;
}

CommandUserBase OpenUserBaseFor(const std::string& dir, bbs::UserBase::Access access,
                                bbs::UserBase::BusyNotice busyNotice) {
    return OpenUserBaseFor(bbs::FindBbsDirectory(dir).OrThrow(), access, busyNotice);
}

CommandUserBase OpenUserBaseFor(const bbs::BbsLayout& layout, bbs::UserBase::Access access,
                                bbs::UserBase::BusyNotice busyNotice) {
    return storage::OpenUserBase(layout, access, busyNotice).OrThrow();
}

// Returns the text and leaves the throwing to its caller. The lookup of close names can itself
// throw, and that error then replaces this one.
std::string NoSuchCaller(const std::string& name, const CommandUserBase& userBase) {
    std::string line = "no caller named \"" + text::ShownName(name) + "\" in " + text::ShownName(userBase.name);
    const std::vector<std::string> closest = userBase.base->ClosestCallerNames(name, 3).OrThrow();
    if (closest.empty()) return line + ", which has no callers yet (add them: README, \"Your own BBS\")";
    line += "; the closest: ";
    for (std::size_t i = 0; i < closest.size(); ++i)
        line += (i ? ", \"" : "\"") + text::ShownName(closest[i]) + "\"";
    return line;
}

// Without a user there is nothing to check, and the user base is not queried.
void RequireCaller(const CommandUserBase& userBase, const std::optional<std::string>& user) {
    if (user && !userBase.base->CallerExists(*user).OrThrow()) throw HostError(NoSuchCaller(*user, userBase));
}

}  // namespace tolvane::commands
