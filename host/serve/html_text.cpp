/*
 * Makes text fit for the place in a page or link where it is put: element text and quoted
 * attributes, the inside of a textarea, a query value, or a figure for reading. Each function
 * builds a new string in one pass and leaves its input alone. The escapes are not interchangeable,
 * and applying one twice would show its own escapes as text.
 */
#include "host/serve/html_text.h"

#include "host/base/shown_text.h"

namespace tolvane::host::serve {

std::string EscapeHtml(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        switch (c) {
            case '&': escaped += "&amp;"; ++i; continue;
            case '<': escaped += "&lt;"; ++i; continue;
            case '>': escaped += "&gt;"; ++i; continue;
            case '"': escaped += "&quot;"; ++i; continue;
            case '\'': escaped += "&#39;"; ++i; continue;
            default: break;
        }
        const std::size_t length = base::ValidUtf8Length(text.substr(i));
        const auto byte = static_cast<unsigned char>(c);
        // A byte that starts no valid sequence, or a control character other than newline and tab,
        // becomes U+FFFD. Just that one byte is skipped, so valid text after it survives.
        if (length == 0 || (length == 1 && byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F) {
            escaped += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        escaped.append(text.substr(i, length));
        i += length;
    }
    return escaped;
}

std::string EscapeTextarea(std::string_view text) {
    // An HTML parser drops one newline directly after the opening textarea tag. This one is given
    // up for that, so a text's own leading newline stays.
    std::string escaped = "\n";
    escaped.reserve(text.size() + text.size() / 8 + 1);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = start;
        while (end < text.size()) {
            const auto byte = static_cast<unsigned char>(text[end]);
            if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) break;
            ++end;
        }
        // Cutting at control bytes cannot split a character, as the bytes of a multi-byte UTF-8
        // sequence are all 0x80 or above.
        escaped += EscapeHtml(text.substr(start, end - start));
        if (end == text.size()) break;
        // A NUL cannot be in a page's text at all; the browser would show U+FFFD for it.
        const auto control = static_cast<unsigned char>(text[end]);
        // Written as a reference, a control byte is not replaced by EscapeHtml: "a\rb" gives
        // "a&#13;b", where a bare carriage return would be turned into a newline by the parser.
        escaped += control == 0 ? std::string("\xEF\xBF\xBD") : "&#" + std::to_string(control) + ";";
        start = end + 1;
    }
    return escaped;
}

std::string EscapeQueryValue(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : text) {
        // Unsigned, so that the shift below yields 0 to 15 for bytes from 0x80 up too: 0xC3
        // becomes "%C3".
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '~';
        if (plain) {
            escaped += c;
        } else {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xF];
        }
    }
    return escaped;
}

std::string GroupedNumber(std::int64_t value) {
    const std::string digits = std::to_string(value < 0 ? -value : value);
    std::string grouped = value < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Counts the digits still to come: 1234567 is split before the 2, with six left, and
        // before the 5, with three left.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += "\xE2\x80\x89";  // a thin space
        grouped += digits[i];
    }
    return grouped;
}

}  // namespace tolvane::host::serve
