// Code page 437, the caller's character set, and UTF-8, the character set of
// the BBS database, the terminal and the log.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::host::base {

// CP437 bytes to UTF-8. Every byte has a character, so nothing is lost.
// The bytes below 0x20 and 0x7F are kept as the control characters they are.
std::string Cp437ToUtf8(std::string_view cp437);

// UTF-8 to CP437. A character that code page 437 cannot show, and a byte
// that is not valid UTF-8, each become '?'.
std::string Utf8ToCp437(std::string_view utf8);

// The number of bytes Utf8ToCp437 gives for `utf8`, without converting it:
// one for each character and for each byte that is not valid UTF-8.
std::size_t Cp437Length(std::string_view utf8);

// The UTF-8 form of the glyph that the caller's screen draws for `byte`.
// Unlike Cp437ToUtf8, the bytes below 0x20 and 0x7F give their screen
// glyphs (0x01 a smiling face, 0x1B a left arrow, 0x7F a house), so that no
// byte becomes a terminal control.
std::string_view ScreenGlyph(unsigned char byte);

// A posted message's body (CP437) as text to read: UTF-8, DOS line ends as
// "\n", and control bytes but the tab as the glyphs the caller's screen shows.
std::string MessageBodyText(std::string_view body);

}  // namespace tolvane::host::base
