// `tolvane check`: what a run would make of a BBS directory's TOLVANE.INI,
// limits, callers and templates, found without changing anything.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/base/host_error.h"
#include "host/bbsdir/bbs_dir.h"
#include "host/module_loader/module_loader.h"

namespace tolvane::host::sysop_check {

enum class Severity { kError, kWarning };

struct Finding {
    Severity severity = Severity::kError;
    std::string file;
    std::optional<int> line;
    std::string problem;  // what is wrong
    std::string remedy;   // what to do
};

// What a lowered caller's minutes become in one tier, in plain words.
struct TierNote {
    int tier = 0;
    std::string text;
};

struct CheckReport {
    std::vector<Finding> findings;
    std::vector<TierNote> tiers;

    int Count(Severity severity) const;
};

// Checks the BBS directory at `layout`, with its TOLVANE.INI at `iniPath`;
// what a lowering does to a caller's minutes is `module`'s answer. Whatever
// a run would refuse is a finding; fails only when the user base cannot even
// be named, for want of libpq. Throws HostError when the module cannot
// preview.
HostResult<CheckReport> CheckBbsDirectory(const bbsdir::BbsLayout& layout, const std::filesystem::path& iniPath,
                                          const module_loader::LoadedModule& module);

// The closest of the ten TOLVANE.INI keys to `key`, or nullopt when none
// is close enough to be a likely slip.
std::optional<std::string> ClosestKey(const std::string& key);

}  // namespace tolvane::host::sysop_check
