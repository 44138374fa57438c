#include "host/serve/html_text.h"

namespace tolvane::host::serve {
namespace {

// The length of the UTF-8 sequence at `text[i]`, or 0 when it is not one.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, least = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, least = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, least = 0x10000;
    else return 0;
    if (i + length > text.size()) return 0;
    std::uint32_t point = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        point = (point << 6) | (byte(i + k) & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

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
        const std::size_t length = Utf8Length(text, i);
        const auto byte = static_cast<unsigned char>(c);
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

std::string EscapeQueryValue(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : text) {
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
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += "\xE2\x80\x89";  // a thin space
        grouped += digits[i];
    }
    return grouped;
}

}  // namespace tolvane::host::serve
