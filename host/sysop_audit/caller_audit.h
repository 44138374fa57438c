// One caller's row of a whole-base audit, previewed under the policy in
// force and, when one is evaluated, a proposal: what `tolvane audit` and
// the web view list, made the one way.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/base/host_error.h"
#include "host/module_loader/lent_records.h"
#include "host/module_loader/module_loader.h"
#include "host/sysop_audit/audit_report.h"
#include "host/sysop_audit/policy_preview.h"
#include "host/userbase/user_base.h"

namespace tolvane::host::sysop_audit {

// A proposed policy: another TOLVANE.INI, another limits table, or both.
struct Proposal {
    std::optional<std::string> ini;
    std::optional<std::vector<module_loader::LimitValues>> limits;

    bool Any() const { return ini || limits; }
};

// TOLVANE.INI's text, or nullopt when there is none at `path`.
HostResult<std::optional<std::string>> ReadIniIfPresent(const std::filesystem::path& path);

class CallerAuditor {
public:
    // Throws HostError when the module cannot preview.
    CallerAuditor(const module_loader::LoadedModule& module, const std::optional<std::string>& currentIni,
                  const std::vector<module_loader::LimitValues>& currentLimits, const module_loader::HostDirectories& directories,
                  const Proposal& proposal = {});

    bool WithProposal() const { return proposal_.has_value(); }

    // The audit's row of `row`, which it refers to: valid while `row` is.
    // Throws HostError when the module refuses to preview.
    AuditedCaller Audit(const userbase::ScannedCaller& row);

private:
    PolicyPreview today_;
    std::optional<PolicyPreview> proposal_;
};

}  // namespace tolvane::host::sysop_audit
