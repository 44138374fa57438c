#include "host/base/cp437.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>

namespace tolvane::host::base {
namespace {

class Converter {
public:
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {
        if (handle_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("no iconv conversion from ") + from + " to " + to);
    }
    ~Converter() { iconv_close(handle_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts as much of `input` as it can into `output`; returns the errno
    // of the stop (0 when all of it went through).
    int Convert(std::string_view& input, std::string& output) {
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        int error = 0;
        while (inLeft > 0) {
            char chunk[256];
            char* out = chunk;
            std::size_t outLeft = sizeof chunk;
            const std::size_t done = iconv(handle_, &in, &inLeft, &out, &outLeft);
            output.append(chunk, static_cast<std::size_t>(out - chunk));
            if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
                error = errno;
                break;
            }
        }
        input = std::string_view(in, inLeft);
        return error;
    }

private:
    iconv_t handle_;
};

// Length of the UTF-8 sequence at the start of `text`, or 1 when it is not
// a valid sequence (so that one bad byte becomes one '?').
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    if (length > text.size()) return 1;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 1;
    return length;
}

// ASCII text reads the same in both character sets. Most texts are ASCII
// alone, and they are passed through without starting a converter, which
// loads the code page and is the costly part of a conversion.
bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

using GlyphTable = std::array<std::string, 256>;

GlyphTable MakeGlyphTable() {
    static constexpr const char* kControlGlyphs[32] = {
        " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
        "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};
    GlyphTable table;
    for (unsigned byte = 0; byte < 32; ++byte) table[byte] = kControlGlyphs[byte];
    for (unsigned byte = 32; byte < 0x80; ++byte) table[byte] = std::string(1, static_cast<char>(byte));
    table[0x7F] = "⌂";
    // The upper half in one conversion: each byte gives one character.
    std::string upperHalf;
    for (unsigned byte = 0x80; byte < 256; ++byte) upperHalf += static_cast<char>(byte);
    const std::string converted = Cp437ToUtf8(upperHalf);
    std::string_view glyphs = converted;
    for (unsigned byte = 0x80; byte < 256 && !glyphs.empty(); ++byte) {
        const std::size_t length = Utf8SequenceLength(glyphs);
        table[byte] = glyphs.substr(0, length);
        glyphs.remove_prefix(length);
    }
    return table;
}

}  // namespace

std::string Cp437ToUtf8(std::string_view cp437) {
    if (IsAscii(cp437)) return std::string(cp437);
    Converter converter("UTF-8", "CP437");
    std::string utf8;
    utf8.reserve(cp437.size());
    while (!cp437.empty()) {
        if (converter.Convert(cp437, utf8) == 0) break;
        // Code page 437 maps every byte; skip one all the same rather than loop.
        utf8 += '?';
        cp437.remove_prefix(1);
    }
    return utf8;
}

std::string Utf8ToCp437(std::string_view utf8) {
    if (IsAscii(utf8)) return std::string(utf8);
    Converter converter("CP437", "UTF-8");
    std::string cp437;
    cp437.reserve(utf8.size());
    while (!utf8.empty()) {
        if (converter.Convert(utf8, cp437) == 0) break;
        cp437 += '?';
        utf8.remove_prefix(Utf8SequenceLength(utf8));
    }
    return cp437;
}

std::size_t Cp437Length(std::string_view utf8) {
    std::size_t length = 0;
    for (; !utf8.empty(); ++length) utf8.remove_prefix(Utf8SequenceLength(utf8));
    return length;
}

std::string_view ScreenGlyph(unsigned char byte) {
    static const GlyphTable table = MakeGlyphTable();
    return table[byte];
}

std::string MessageBodyText(std::string_view body) {
    std::string shown;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const auto byte = static_cast<unsigned char>(body[i]);
        if (byte == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
        if (byte == '\n' || byte == '\t') shown += static_cast<char>(byte);
        else shown += ScreenGlyph(byte);
    }
    return shown;
}

}  // namespace tolvane::host::base
