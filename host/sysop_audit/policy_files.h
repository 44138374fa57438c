// The files that describe a proposed policy for `tolvane audit`: another
// TOLVANE.INI, and another limits table as CSV. Both are read strictly: a
// proposal that a run would read differently from how it is written is an
// error, with the file and the line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/base/host_error.h"
#include "host/module_loader/lent_records.h"

namespace tolvane::host::sysop_audit {

// The text of a proposed TOLVANE.INI. Fails with "FILE:LINE: what" for a
// line that is not a comment, a section or KEY=VALUE; a key that is
// not one of TOLVANE.INI's ten; a key set twice; a numeric value that is not
// a whole number within its field or longer than a run reads; a TEARLINE
// longer than a run keeps.
HostResult<std::string> ReadProposedIni(const std::filesystem::path& path);
// The same checks of a proposal's text; `path` names it in the lines.
HostResult<std::string> CheckProposedIni(const std::filesystem::path& path, std::string text);

// The rows of a limits table in CSV (RFC 4180): a header naming the columns
// level, time_limit, free_download_kb and ratio_percent, in any order, and
// optionally position, which orders the rows (file order without it).
// Fails with "FILE:LINE: what" for a missing or unknown column, a row
// with another number of fields, a value that is not an integer within its
// field, a position given twice, or too many rows.
HostResult<std::vector<module_loader::LimitValues>> ReadLimitsFile(const std::filesystem::path& path);
// The same reading of a limits table's text; `path` names it in the lines.
HostResult<std::vector<module_loader::LimitValues>> ParseLimits(const std::filesystem::path& path, std::string text);

// The whole file; fails with a line naming it when it cannot be read.
HostResult<std::string> ReadWholeFile(const std::filesystem::path& path);

}  // namespace tolvane::host::sysop_audit
