// The user base a command works on, found the one way every command finds
// it: the BBS directory, the database it names, and that database opened,
// as OpenUserBase opens it, its failure the command's HostError.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/bbsdir/bbs_dir.h"
#include "host/userbase/user_base.h"
#include "host/userbase_open/user_base_store.h"

namespace tolvane::host::userbase_open {

// Says on standard error, at once, that the user base keeps the command
// waiting: a busy bbs.db or PostgreSQL, a server not answering yet.
void SayUserBaseWaits(std::string_view line);

// Throws HostError when the directory is no BBS directory, its tolvane.conf
// cannot be used, or the user base cannot be opened. `busyNotice` is called
// when a bbs.db held by another node keeps this one waiting.
OpenedUserBase OpenUserBaseFor(const std::string& dir, userbase::UserBase::Access access,
                               userbase::UserBase::BusyNotice busyNotice = nullptr);
// The same for a directory the command has opened already.
OpenedUserBase OpenUserBaseFor(const bbsdir::BbsLayout& layout, userbase::UserBase::Access access,
                               userbase::UserBase::BusyNotice busyNotice = nullptr);

// The line for a name that the user base does not hold, with the names it
// holds that are close enough to be the one meant, so that a misspelt name
// can be put right at once; a name with letters beyond ASCII is told that
// only ASCII letters ignore case. Fails when the names cannot be read.
HostResult<std::string> NoSuchCaller(const std::string& name, const OpenedUserBase& userBase);

// When `user` is set, finds its caller as a run does (an exact name first, a
// name that matches several callers refused); throws HostError with that
// refusal, or with NoSuchCaller's line when it names no caller.
void RequireCaller(const OpenedUserBase& userBase, const std::optional<std::string>& user);

}  // namespace tolvane::host::userbase_open
