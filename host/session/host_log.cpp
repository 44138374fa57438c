/*
 * Builds the lines of the host's log and appends them to a file. The format functions share
 * LinePrefix and the closing newline and differ in the encoding they expect and in how they escape
 * the text. AppendLogLine writes the line it is given as it stands, so escaping has to be done
 * before.
 */
#include "host/session/host_log.h"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "host/base/cp437.h"
#include "host/base/shown_text.h"
#include "host/base/regular_files.h"

namespace tolvane::host::session {

std::string EscapeControlBytes(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes
        // without this conversion.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || byte == '\\') {
            // Room for the backslash, the x, two digits and the closing zero: a newline becomes
            // \x0A.
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

namespace {

std::string LinePrefix(std::time_t when, std::uint16_t node) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return fmt::format("{} node {}: ", stamp, node);
}

}  // namespace

std::string FormatLogLine(std::time_t when, std::uint16_t node, std::string_view cp437Text) {
    // Escaping comes before the conversion, while each character is still one byte.
    return LinePrefix(when, node) + base::Cp437ToUtf8(EscapeControlBytes(cp437Text)) + "\n";
}

std::string FormatLogLineNaming(std::time_t when, std::uint16_t node, std::string_view cp437Text,
                                std::string_view cp437Name, std::string_view utf8Name) {
    // An empty name would be found at position 0 and put the UTF-8 name at the front of the line,
    // so it counts as not found.
    const std::size_t at = cp437Name.empty() ? std::string_view::npos : cp437Text.find(cp437Name);
    if (at == std::string_view::npos) return FormatLogLine(when, node, cp437Text);
    return LinePrefix(when, node) + base::Cp437ToUtf8(EscapeControlBytes(cp437Text.substr(0, at))) +
           base::EscapeForTerminal(utf8Name) + base::Cp437ToUtf8(EscapeControlBytes(cp437Text.substr(at + cp437Name.size()))) +
           "\n";
}

std::string FormatHostLogLine(std::time_t when, std::uint16_t node, std::string_view utf8Text) {
    return LinePrefix(when, node) + base::EscapeForTerminal(utf8Text) + "\n";
}

std::string FormatShownLogLine(std::time_t when, std::uint16_t node, std::string_view shownText) {
    std::string line = LinePrefix(when, node);
    for (const char c : shownText) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is left alone here: a \x0A already in the text would otherwise turn into
        // \x5Cx0A.
        if (byte < 0x20 || byte == 0x7F)
            line += EscapeControlBytes(std::string_view(&c, 1));
        else
            line += c;
    }
    return line + "\n";
}

bool AppendLogLine(const std::string& path, std::string_view line) {
    const HostResult<int> fd = base::OpenForAppending(path, 0644);
    if (!fd) return false;
    const ssize_t written = ::write(*fd, line.data(), line.size());
    const bool closed = ::close(*fd) == 0;
    // A short write is a failure and is not continued, since a second write could land behind
    // another node's line.
    return closed && written == static_cast<ssize_t>(line.size());
}

}  // namespace tolvane::host::session
