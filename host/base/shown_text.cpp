/*
 * Makes text fit to show on a terminal, and measures and shortens it. The UTF-8 checks, the
 * escaping and the shortening step through text by ValidUtf8Length, whose 0 marks a byte that
 * starts no valid sequence. EscapeForTerminal writes control characters and invalid bytes as \xNN,
 * which Abbreviate counts as one character, so text is escaped first and shortened after.
 * JoinLines splits a reason at kContinuedLine for OneLine and TerminalLines.
 */
#include "host/base/shown_text.h"

#include <cstdio>

namespace tolvane::host::base {
namespace {

// The backslash is escaped too: a literal \x41 in the text comes out as \x5Cx41 and cannot be
// mistaken for an escape.
bool IsControl(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) return lead < 0x20 || lead == 0x7F || lead == '\\';
    // U+0080 to U+009F, which some terminals take as commands.
    return sequence.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0;
}

void AppendEscapes(std::string& out, std::string_view bytes) {
    for (const char c : bytes) {
        // Room for the backslash, the x, two hex digits and the closing NUL.
        char code[5];
        std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(c));
        out += code;
    }
}

}  // namespace

std::size_t ValidUtf8Length(std::string_view text) {
    if (text.empty()) return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length;
    char32_t code;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    const char32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    // The table is indexed by length. E0 80 80 decodes to 0, under the 0x800 that three bytes
    // need, and F4 90 80 80 to 0x110000, so both give 0.
    if (code < lowest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

bool LooksLikeUtf8(std::string_view bytes) {
    bool beyondAscii = false;
    while (!bytes.empty()) {
        const std::size_t length = ValidUtf8Length(bytes);
        if (length == 0) return false;
        beyondAscii = beyondAscii || length > 1;
        bytes.remove_prefix(length);
    }
    // ASCII alone, or no bytes at all, gives false here, while IsValidUtf8 accepts both.
    return beyondAscii;
}

std::string EscapeForTerminal(std::string_view utf8, LineBreaks lineBreaks) {
    std::string shown;
    shown.reserve(utf8.size());
    while (!utf8.empty()) {
        const std::size_t length = ValidUtf8Length(utf8);
        // An invalid byte is taken alone, so reading resumes at the very next byte and a valid
        // character there is kept.
        const std::string_view sequence = utf8.substr(0, length == 0 ? 1 : length);
        const bool kept = lineBreaks == LineBreaks::kKept && (sequence == "\r" || sequence == "\n" || sequence == "\t");
        if (length == 0 || (IsControl(sequence) && !kept))
            AppendEscapes(shown, sequence);
        else
            shown += sequence;
        utf8.remove_prefix(sequence.size());
    }
    return shown;
}

std::string Abbreviate(std::string_view text, std::size_t maxCharacters) {
    std::size_t characters = 0;
    std::size_t end = 0;
    while (end < text.size()) {
        // Tested only while text remains, so text of exactly the limit stays whole: with 3, "abc"
        // is unchanged and "abcd" becomes "abc…".
        if (characters == maxCharacters) return std::string(text.substr(0, end)) + "…";
        std::size_t step = ValidUtf8Length(text.substr(end));
        if (step == 0) step = 1;
        // An escape \xNN counts as the one character it stands for.
        if (text[end] == '\\' && end + 4 <= text.size() && text[end + 1] == 'x') step = 4;
        end += step;
        ++characters;
    }
    return std::string(text);
}

bool ShownAsItIs(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The first byte outside printable ASCII, or a backslash, decides by a full escape and
        // comparison; other text is answered without building a string.
        if (byte < 0x20 || byte >= 0x7F || c == '\\') return EscapeForTerminal(text) == text;
    }
    return true;
}

std::string ShownName(std::string_view text) { return Abbreviate(text, kShownNameCharacters); }

bool IsValidUtf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = ValidUtf8Length(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

std::size_t TerminalColumns(std::string_view utf8) {
    std::size_t columns = 0;
    // Continuation bytes add nothing, so é (C3 A9) counts as one column.
    for (const char c : utf8) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return columns;
}

namespace {

template <typename EachLine>
std::string JoinLines(std::string_view reason, std::string_view joint, EachLine eachLine) {
    std::string joined;
    for (std::size_t start = 0;;) {
        const std::size_t end = reason.find(kContinuedLine, start);
        joined += eachLine(reason.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return joined;
        joined += joint;
        start = end + kContinuedLine.size();
    }
}

}  // namespace

std::string OneLine(std::string_view reason) {
    return JoinLines(reason, "; ", [](std::string_view line) { return std::string(line); });
}

// Each piece is escaped and cut before the joints go in, so their line breaks stay real and the
// limit holds for each line.
std::string TerminalLines(std::string_view reason, std::size_t maxCharacters) {
    return JoinLines(reason, "\n  ",
                     [&](std::string_view line) { return Abbreviate(EscapeForTerminal(line), maxCharacters); });
}

}  // namespace tolvane::host::base
