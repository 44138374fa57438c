// ASCII letter case and blanks, for keys, names and file lines that compare
// or trim the ASCII way whatever the locale. Header only, so that the
// settings library uses it without linking the host's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane::host::base {

inline constexpr std::string_view kBlanks = " \t";

constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string LowerAsciiText(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = LowerAscii(c);
    return lower;
}

inline std::string UpperAsciiText(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = UpperAscii(c);
    return upper;
}

// Whether `a` and `b` are the same with ASCII letters compared without case.
constexpr bool EqualWithoutAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

// The order of `a` and `b` (negative, 0 or positive) with ASCII letters
// lowered, bytes compared unsigned, a text before those it begins.
constexpr int CompareWithoutAsciiCase(std::string_view a, std::string_view b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const auto x = static_cast<unsigned char>(LowerAscii(a[i])), y = static_cast<unsigned char>(LowerAscii(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Whether the UTF-8 `text` holds a control character: C0 (line ends and tabs
// among them), DEL or one of the C1 range. No name may hold one.
constexpr bool HoldsControlCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

// `text` without the `characters` at either end.
constexpr std::string_view Trim(std::string_view text, std::string_view characters = kBlanks) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

}  // namespace tolvane::host::base
