// Outside texts (a caller's name, a path) as the host shows them on its
// terminal lines: escaped, so that no text can move the cursor, forge a
// line or pass bytes a terminal would misread, and cut when too long to read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane::text {

// Valid UTF-8 stays as it is; every byte that is not part of a valid UTF-8
// sequence, every control character (C0, DEL and the C1 range) and the
// backslash are written as \xNN, one escape a byte.
std::string EscapeForTerminal(std::string_view utf8);

// The text cut after `maxCharacters` characters (never inside a UTF-8
// sequence or an escape) with "…" appended; unchanged when it is not longer.
std::string Abbreviate(std::string_view text, std::size_t maxCharacters);

// The columns a UTF-8 text takes on a terminal: one per character.
std::size_t TerminalColumns(std::string_view utf8);

// The longest a name or path stands in an error line, in characters.
inline constexpr std::size_t kShownNameCharacters = 100;

// A name or path as an error line quotes it: escaped, then abbreviated.
std::string ShownName(std::string_view text);

// Begins each further line of a reason that has several, as a database
// server's message may: a terminal shows it as an indented line, a log or
// a report of one line a finding as "; ".
inline constexpr std::string_view kContinuedLine = "\n\t";

// The reason in one line, its further lines joined with "; ".
std::string OneLine(std::string_view reason);

// The reason as a terminal shows it: each of its lines escaped and cut
// after `maxCharacters`, the further ones on lines of their own indented by
// two spaces.
std::string TerminalLines(std::string_view reason, std::size_t maxCharacters);

}  // namespace tolvane::text
