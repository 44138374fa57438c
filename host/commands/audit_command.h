// `tolvane audit`: every caller's standing and the outcome of the next run,
// under the policy in force or a proposed one, without running anybody.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/sysop_audit/audit_report.h"

namespace tolvane::commands {

struct AuditOptions {
    std::string dir;
    std::optional<std::string> iniPath;     // a proposed TOLVANE.INI
    std::optional<std::string> limitsPath;  // a proposed limits table (CSV)
    audit::Only only = audit::Only::kAll;
    std::uint32_t nearPercent = 10;
    audit::Format format = audit::Format::kTable;
    std::optional<std::string> outputPath;  // stdout when unset
    std::optional<std::string> modulePath;  // the module beside the program when unset
};

// Writes the report; returns the exit status or throws HostError.
int RunAudit(const AuditOptions& options);

}  // namespace tolvane::commands
