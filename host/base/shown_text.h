// Outside texts (a caller's name, a path, a subject, a message body) as the
// host writes them in every output, on the terminal, in CSV and in JSON:
// escaped the one way, so that no text can move the cursor, forge a line or
// pass bytes a reader would misread, and cut when too long to read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane::host::base {

// Whether a text of several lines keeps its line ends and tabs.
enum class LineBreaks { kEscaped, kKept };

// Valid UTF-8 stays as it is; every byte that is not part of a valid UTF-8
// sequence, every control character (C0, DEL and the C1 range) and the
// backslash are written as \xNN, one escape a byte. With LineBreaks::kKept,
// for a message body, CR, LF and tab stay as they are.
// Escaped once, where the text is written: an escaped text is not escaped again.
std::string EscapeForTerminal(std::string_view utf8, LineBreaks lineBreaks = LineBreaks::kEscaped);

// Whether EscapeForTerminal leaves `text` as it is, without building a copy.
bool ShownAsItIs(std::string_view text);

// Whether bytes meant as CP437 were written as UTF-8: valid UTF-8 from end
// to end with at least one character beyond ASCII. CP437 art and letters
// seldom are, since most of their bytes cannot follow one another in UTF-8.
bool LooksLikeUtf8(std::string_view bytes);

// The text cut after `maxCharacters` characters (never inside a UTF-8
// sequence or an escape) with "…" appended; unchanged when it is not longer.
std::string Abbreviate(std::string_view text, std::size_t maxCharacters);

// Whether every byte of `text` is part of a valid UTF-8 sequence: no
// overlong form, no surrogate, nothing past U+10FFFF, no sequence cut short.
bool IsValidUtf8(std::string_view text);

// The length of the valid UTF-8 sequence at the start of `text`, or 0 when
// it does not begin with one (or is empty).
std::size_t ValidUtf8Length(std::string_view text);

// The columns a UTF-8 text takes on a terminal: one per character.
std::size_t TerminalColumns(std::string_view utf8);

// The longest a name or path stands in an error line, in characters.
inline constexpr std::size_t kShownNameCharacters = 100;

// A name or path as an error line quotes it: abbreviated. The line it goes
// into is escaped as a whole where it is written.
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

}  // namespace tolvane::host::base
