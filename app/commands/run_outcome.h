// What the host says and keeps about a run beyond the module's own effects:
// why a run ended early, the history row of a level change, the host's log
// lines, and the action hooks the run asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bbs/bbs_db.h"
#include "bbs/bbs_dir.h"
#include "hooks/action_hooks.h"
#include "records/lent_records.h"
#include "services/host_session.h"

namespace tolvane::commands {

// Why the module ended a run early: no TOLVANE.INI, no limits row for the
// caller's level, or a ratio of 0 there; nullopt when none of them holds.
std::optional<std::string> EarlyEndReason(const bbs::BbsLayout& layout, const bbs::CallerRow& caller,
                                          const std::vector<records::LimitValues>& limits);

// The history row of a run that changed the caller's level, else nullopt.
std::optional<bbs::LevelChangeRow> LevelChangeOf(const bbs::BbsLayout& layout, const bbs::CallerRow& caller,
                                                 const std::vector<records::LimitValues>& limits,
                                                 std::uint16_t node, std::uint16_t newLevel,
                                                 std::int16_t minutesAfter);

// The host's log lines.
std::string NothingSavedLine(const bbs::CallerRow& caller, const std::string& reason);
std::string EarlyEndLine(const bbs::CallerRow& caller, const std::optional<std::string>& reason);
std::string NoChangeLine(const bbs::CallerRow& caller);
std::string HookLine(const hooks::HookCall& call, const hooks::HookOutcome& outcome);

// Runs the hook of each host action the run asked for, once each.
std::vector<std::pair<hooks::HookCall, hooks::HookOutcome>> RunHooks(
    const bbs::BbsLayout& layout, const bbs::CallerRow& caller, std::uint16_t node, std::uint16_t newLevel,
    const std::vector<services::HostAction>& actions);

}  // namespace tolvane::commands
