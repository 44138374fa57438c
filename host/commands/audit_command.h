// `tolvane audit`: every caller's standing and the outcome of the next run,
// under the policy in force or a proposed one, without running anybody.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/sysop_audit/audit_report.h"

namespace tolvane::host::commands {

struct AuditOptions {
    std::string dir;
    std::optional<std::string> iniPath;     // a proposed TOLVANE.INI
    std::optional<std::string> limitsPath;  // a proposed limits table (CSV)
    sysop_audit::Only only = sysop_audit::Only::kAll;
    std::uint32_t nearPercent = 10;
    sysop_audit::Format format = sysop_audit::Format::kTable;
    std::optional<std::string> outputPath;  // stdout when unset
    std::optional<std::string> modulePath;  // the module beside the program when unset
};

// Writes the report; returns the exit status or throws HostError.
int RunAudit(const AuditOptions& options);

}  // namespace tolvane::host::commands
