// What the host says and keeps about a run beyond the module's own effects:
// why a run ended early and the history row of a level change, both as the
// module reports its run, the host's log lines, and the action hooks the run
// asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/bbsdir/bbs_dir.h"
#include "host/module_loader/module_loader.h"
#include "host/session/action_hooks.h"
#include "host/session/host_files.h"
#include "host/session/host_session.h"
#include "tolvane/tolvane.h"
#include "host/userbase/user_base.h"

namespace tolvane::host::run {

// What the module says of a run of `module` on `hostData` before it starts:
// nothing yet from a module that reports its runs (Run fills the report);
// from one made before reports, its preview of the run under TOLVANE.INI as
// `files` hold it; version 0 from a module that has neither.
TolvaneRunReport ForeseenReport(const module_loader::LoadedModule& module, session::HostFiles& files,
                                const bbsdir::BbsLayout& layout, const TolvaneHostData& hostData,
                                std::int16_t minutesLeft);

// Whether the module's report says it ended the run for want of TOLVANE.INI.
bool EndedWithoutSettings(const TolvaneRunReport& report);

// Why the module ended a run early, as its report says: no TOLVANE.INI, no
// limits row for the caller's level, or a ratio of 0 there; nullopt when
// the report gives no reason.
std::optional<std::string> EarlyEndReason(const bbsdir::BbsLayout& layout, const userbase::CallerRow& caller,
                                          const TolvaneRunReport& report);

// The warning for a run whose posted message came from a template written
// in UTF-8 rather than CP437, which the caller sees garbled; nullopt for
// one that posted nothing or from a CP437 template.
std::optional<std::string> TemplateWarning(const bbsdir::BbsLayout& layout, const userbase::CallerRow& caller,
                                           std::uint16_t newLevel, const std::vector<userbase::MessageRow>& posted);

// The history row of a run that changed the caller's level, else nullopt;
// the ratio a lowering answered is the one the module's report names.
std::optional<userbase::LevelChangeRow> LevelChangeOf(const userbase::CallerRow& caller, const TolvaneRunReport& report,
                                                 std::uint16_t node, std::uint16_t newLevel,
                                                 std::int16_t minutesAfter);

// The host's log lines.
std::string NothingSavedLine(const userbase::CallerRow& caller, const std::string& reason);
std::string EarlyEndLine(const userbase::CallerRow& caller, const std::optional<std::string>& reason);
std::string NoChangeLine(const userbase::CallerRow& caller);
std::string HungUpLine(const userbase::CallerRow& caller);
// A wait that ended by itself: a host that never passes a hang-up on leaves
// the door to this time-out, holding the node.
std::string IdleTimeOutLine(const userbase::CallerRow& caller, int idleTimeoutSeconds);
std::string HookLine(const session::HookCall& call, const session::HookOutcome& outcome);

// Runs the hook of each host action the run asked for, once each.
std::vector<std::pair<session::HookCall, session::HookOutcome>> RunHooks(
    const bbsdir::BbsLayout& layout, const userbase::CallerRow& caller, std::uint16_t node, std::uint16_t newLevel,
    const std::vector<session::HostAction>& actions);

}  // namespace tolvane::host::run
