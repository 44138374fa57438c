/*
 * Opens the user base a command works on and words the refusal for a caller name it does not hold.
 * The directory overload of OpenUserBaseFor finds the layout and hands it to the layout overload,
 * and a failure on either step is thrown. RequireCaller looks the name up first and asks
 * NoSuchCaller for its line only when the lookup finds nobody. NoSuchCaller returns its own
 * failures instead of throwing, which leaves that choice to whoever calls it.
 */
#include "host/userbase_open/command_user_base.h"

#include <algorithm>
#include <iostream>
#include <string_view>
#include <vector>

#include "host/base/host_error.h"
#include "host/base/shown_text.h"
#include "host/userbase/name_distance.h"

namespace tolvane::host::userbase_open {

// More names than this would bury the one meant.
constexpr std::size_t kSuggestedNames = 3;

void SayUserBaseWaits(std::string_view line) {
    std::cerr << "tolvane: " << base::EscapeForTerminal(line) << "\n" << std::flush;
}

OpenedUserBase OpenUserBaseFor(const std::string& dir, userbase::UserBase::Access access,
                               userbase::UserBase::BusyNotice busyNotice) {
    return OpenUserBaseFor(bbsdir::FindBbsDirectory(dir).OrThrow(), access, busyNotice);
}

OpenedUserBase OpenUserBaseFor(const bbsdir::BbsLayout& layout, userbase::UserBase::Access access,
                               userbase::UserBase::BusyNotice busyNotice) {
    return OpenUserBase(layout, access, busyNotice).OrThrow();
}

namespace {

bool HasOtherThanAscii(std::string_view name) {
    // Compared as unsigned char, since where char is signed a byte such as 0xC3 is -61 and would
    // fail the test.
    return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

HostResult<std::string> NoSuchCaller(const std::string& name, const OpenedUserBase& userBase) {
    std::string line = "no caller named \"" + base::ShownName(name) + "\" in " + base::ShownName(userBase.name);
    const HostResult<std::vector<std::string>> closest = userBase.base->ClosestCallerNames(name, kSuggestedNames);
    if (!closest) return closest.Error();
    // No names at all is read as a user base without callers; names too far off to suggest are
    // left to CloseWords below.
    if (closest->empty()) return line + ", which has no callers yet (add them: README, \"Your own BBS\")";
    if (HasOtherThanAscii(name)) line += " (only ASCII letters ignore case)";
    const std::vector<std::string> close = userbase::CloseWords(name, *closest, kSuggestedNames);
    const auto listNames = [&](const std::vector<std::string>& names) {
        for (std::size_t i = 0; i < names.size(); ++i) line += (i ? ", \"" : "\"") + base::ShownName(names[i]) + "\"";
    };
    if (!close.empty()) {
        line += "; the closest: ";
        listNames(close);
    }
    // A first name alone is given often: the names it begins, by the name
    // index's fold, that the closest do not list already.
    if (name.empty()) return line;
    // Asks for enough rows to drop the close names and still fill the list: with two close names
    // it asks for five, so three are left even if both come back. An empty name has returned
    // above, as it begins every name.
    const HostResult<std::vector<userbase::ListedCaller>> starting =
        userBase.base->ListCallersByName(name, 0, static_cast<std::int64_t>(kSuggestedNames + close.size()));
    if (!starting) return starting.Error();
    std::vector<std::string> begun;
    for (const userbase::ListedCaller& caller : *starting)
        if (begun.size() < kSuggestedNames && std::find(close.begin(), close.end(), caller.name) == close.end())
            begun.push_back(caller.name);
    if (!begun.empty()) {
        line += "; names that begin with it: ";
        listNames(begun);
    }
    return line;
}

void RequireCaller(const OpenedUserBase& userBase, const std::optional<std::string>& user) {
    if (user && !userBase.base->FindCaller(*user).OrThrow()) throw HostError(NoSuchCaller(*user, userBase).OrThrow());
}

}  // namespace tolvane::host::userbase_open
