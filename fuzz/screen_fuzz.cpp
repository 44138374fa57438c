// The screen renderer on arbitrary module output. Raw mode passes the bytes
// through exactly; plain mode shows no escape sequence, only valid UTF-8,
// and no row past 80 columns; ansi mode writes valid UTF-8.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/terminal/screen.h"

namespace {

using tolvane::host::terminal::Screen;
using tolvane::host::terminal::ScreenMode;

void Check(bool holds) {
    // Aborts instead of using assert, so a failed check stops the fuzzer in NDEBUG builds too.
    if (!holds) std::abort();
}

// Characters of a valid UTF-8 text, or -1 when it is not valid UTF-8.
long Utf8Characters(std::string_view text) {
    long characters = 0;
    for (std::size_t i = 0; i < text.size(); ++characters) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the length: 0xE2 >> 4 is 0xE, so 3 bytes. A stray
        // continuation byte such as 0x80 matches no case and gives 0.
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        // Leads 0xC0 and 0xC1 could only begin overlong forms, and a sequence cut off by the end
        // of the text is invalid too.
        if (length == 0 || (length > 1 && lead < 0xC2) || i + length > text.size()) return -1;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return -1;
        i += length;
    }
    return characters;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string raw, plain, ansi;
    // The sinks hold references to the strings, which are declared first and so outlive the
    // screens.
    Screen rawScreen(ScreenMode::kRaw, [&](std::string_view bytes) { raw += bytes; });
    Screen plainScreen(ScreenMode::kPlain, [&](std::string_view bytes) { plain += bytes; });
    Screen ansiScreen(ScreenMode::kAnsi, [&](std::string_view bytes) { ansi += bytes; });
    std::string printed;

    FuzzedDataProvider input(data, size);
    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0: {
            const std::string text = input.ConsumeRandomLengthString(200);
            printed += text;
            for (Screen* screen : {&rawScreen, &plainScreen, &ansiScreen}) screen->Print(text);
            break;
        }
        case 1: {
            const char c = input.ConsumeIntegral<char>();
            printed += c;
            for (Screen* screen : {&rawScreen, &plainScreen, &ansiScreen}) screen->PutChar(c);
            break;
        }
        case 2: {
            // Colors are not added to `printed`, so the raw comparison below also requires that
            // color calls write nothing in raw mode.
            const auto attribute = input.ConsumeIntegral<std::uint8_t>();
            for (Screen* screen : {&rawScreen, &plainScreen, &ansiScreen}) screen->SetColor(attribute);
            break;
        }
        default:
            for (Screen* screen : {&rawScreen, &plainScreen, &ansiScreen}) screen->ResetColor();
        }
    }
    // Finish comes before the checks so that they cover whatever it writes.
    for (Screen* screen : {&rawScreen, &plainScreen, &ansiScreen}) screen->Finish();

    Check(raw == printed);
    Check(plain.find('\x1b') == std::string::npos);
    Check(Utf8Characters(plain) >= 0);
    Check(Utf8Characters(ansi) >= 0);
    std::size_t rowStart = 0;
    // Running i up to plain.size() checks a last row that has no line end.
    for (std::size_t i = 0; i <= plain.size(); ++i) {
        if (i == plain.size() || plain[i] == '\n' || plain[i] == '\r') {
            // Counts characters, not bytes: 80 three-byte characters pass as 240 bytes. Invalid
            // text would give -1 and pass, so the validity check above is needed. In "ab\r\ncd"
            // the rows have 2, 0 and 2 characters.
            Check(Utf8Characters(std::string_view(plain).substr(rowStart, i - rowStart)) <= 80);
            rowStart = i + 1;
        }
    }
    return 0;
}
