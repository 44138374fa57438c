/*
 * Previews each scanned caller under the policy in force and, when a proposal is given, under that
 * one too. The constructor sets up one PolicyPreview per policy, so settings and limits are
 * prepared once and Audit can be called row by row. With a proposal, `next` holds the proposal's
 * preview and `today` the policy in force; without one, `next` is the policy in force and `today`
 * stays empty.
 */
#include "host/sysop_audit/caller_audit.h"

#include "host/sysop_audit/policy_files.h"

namespace tolvane::host::sysop_audit {

HostResult<std::optional<std::string>> ReadIniIfPresent(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return std::optional<std::string>();
    HostResult<std::string> text = ReadWholeFile(path);
    if (!text) return text.Error();
    return std::optional<std::string>(std::move(*text));
}

CallerAuditor::CallerAuditor(const module_loader::LoadedModule& module, const std::optional<std::string>& currentIni,
                             const std::vector<module_loader::LimitValues>& currentLimits,
                             const module_loader::HostDirectories& directories, const Proposal& proposal)
    : today_(module.PreviewEntry().OrThrow(), module.SettingsPreview(), currentIni, currentLimits, directories) {
    // A half the proposal leaves out is taken from the policy in force.
    if (proposal.Any())
        proposal_.emplace(module.PreviewEntry().OrThrow(), module.SettingsPreview(),
                          proposal.ini ? proposal.ini : currentIni,
                          proposal.limits ? *proposal.limits : currentLimits, directories);
}

AuditedCaller CallerAuditor::Audit(const userbase::ScannedCaller& row) {
    AuditedCaller caller;
    caller.name = row.name;
    if (row.levelFits) caller.level = row.values.securityLevel;
    if (row.refusal) {
        // Points into `row`, and `next` stays zeroed: a refused row is not put to the module.
        caller.refusal = &*row.refusal;
    } else if (proposal_) {
        caller.next = proposal_->Preview(row.values, row.minutesLeft);
        caller.today = today_.Preview(row.values, row.minutesLeft);
    } else {
        caller.next = today_.Preview(row.values, row.minutesLeft);
    }
    return caller;
}

}  // namespace tolvane::host::sysop_audit
