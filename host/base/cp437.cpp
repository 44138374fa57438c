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

// The characters of code page 437's upper half, 0x80 to 0xFF, the same as the
// C library's IBM437 table, which a run would load for them otherwise (a
// shared object and the converters' cache, a tenth of a run's start).
constexpr std::array<char16_t, 128> kUpperHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void AppendUtf8(char16_t character, std::string& utf8) {
    if (character < 0x80) {
        utf8 += static_cast<char>(character);
    } else if (character < 0x800) {
        utf8 += static_cast<char>(0xC0 | (character >> 6));
        utf8 += static_cast<char>(0x80 | (character & 0x3F));
    } else {
        utf8 += static_cast<char>(0xE0 | (character >> 12));
        utf8 += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (character & 0x3F));
    }
}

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
// alone, and they are passed through without starting a converter (for
// UTF-8 to CP437, iconv), which loads the code page and is the costly part
// of a conversion.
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
    for (unsigned byte = 0x80; byte < 256; ++byte) AppendUtf8(kUpperHalf[byte - 0x80], table[byte]);
    return table;
}

}  // namespace

std::string Cp437ToUtf8(std::string_view cp437) {
    if (IsAscii(cp437)) return std::string(cp437);
    std::string utf8;
    utf8.reserve(cp437.size() * 2);
    for (const char c : cp437) {
        const auto byte = static_cast<unsigned char>(c);
        AppendUtf8(byte < 0x80 ? byte : kUpperHalf[byte - 0x80], utf8);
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
