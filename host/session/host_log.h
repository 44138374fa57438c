// The host's log, DIR/logs/host.log: the module's WriteLog lines of each
// saved run, and the host's own line for a run that saved nothing, ended
// early, changed nothing, or ran an action hook.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace tolvane::host::session {

// The text with every control byte (below 0x20, and 0x7F) and the backslash
// written as \xNN, so that no text - a caller's name among them - can end a
// line early or forge one.
std::string EscapeControlBytes(std::string_view text);

// "YYYY-MM-DD HH:MM:SS node N: TEXT\n" with the local time; the CP437 text is
// escaped, then written in UTF-8.
std::string FormatLogLine(std::time_t when, std::uint16_t node, std::string_view cp437Text);

// The same, for a line of the module's that names the caller: the caller's
// CP437 name `cp437Name` (its first occurrence) stands there as `utf8Name`,
// the name as bbs.db holds it, which CP437 may lack letters of.
std::string FormatLogLineNaming(std::time_t when, std::uint16_t node, std::string_view cp437Text,
                                std::string_view cp437Name, std::string_view utf8Name);

// The same form for a line of the host's own, whose text is UTF-8 already.
std::string FormatHostLogLine(std::time_t when, std::uint16_t node, std::string_view utf8Text);

// The same form for a line shown on a terminal already, and escaped there:
// its backslashes are the escapes' own, and only a control byte left in it
// is escaped.
std::string FormatShownLogLine(std::time_t when, std::uint16_t node, std::string_view shownText);

// Appends one line with a single write on a descriptor opened for appending,
// so lines of nodes writing at the same time never mix. Returns false when
// the line could not be written, at once for a log that is not a regular
// file (a FIFO there would hold the run, and its node, for ever).
bool AppendLogLine(const std::string& path, std::string_view line);

}  // namespace tolvane::host::session
