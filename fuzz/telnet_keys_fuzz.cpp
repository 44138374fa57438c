// The telnet key reader on a caller's stream: data as a client sends it
// (0xFF doubled, CR sent as CR NUL or not) with commands, options and
// subnegotiations between any two bytes gives back the data's keys, the NUL
// after a CR dropped; and on arbitrary bytes it gives a key for no byte of a
// command, which ends at the latest with the IAC SE of a subnegotiation.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "host/terminal/telnet_stream.h"

namespace {

using tolvane::host::terminal::AppendTelnetData;
using tolvane::host::terminal::kTelnetIac;
using tolvane::host::terminal::TelnetKeys;

constexpr unsigned char kSe = 240;
constexpr unsigned char kSb = 250;
constexpr unsigned char kWill = 251;
constexpr unsigned char kDont = 254;

void Check(bool holds) {
    if (!holds) std::abort();
}

// The keys of the data: a NUL right after a CR only marks the CR as bare.
std::string ReferenceKeys(const std::string& data) {
    std::string keys;
    bool afterCarriageReturn = false;
    for (const char c : data) {
        if (c == '\0' && afterCarriageReturn) {
            afterCarriageReturn = false;
            continue;
        }
        keys += c;
        afterCarriageReturn = c == '\r';
    }
    return keys;
}

std::string KeysOf(TelnetKeys& reader, const std::string& stream) {
    std::string keys;
    for (const char byte : stream)
        if (const std::optional<unsigned char> key = reader.Take(static_cast<unsigned char>(byte)))
            keys += static_cast<char>(*key);
    return keys;
}

// A client's talk: a command alone, one with its option, or a subnegotiation.
std::string Negotiation(FuzzedDataProvider& input) {
    std::string talk(1, static_cast<char>(kTelnetIac));
    switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0:  // NOP, AYT, GA ...: every byte below SB is a command without an option
        talk += static_cast<char>(input.ConsumeIntegralInRange<unsigned char>(0, kSb - 1));
        break;
    case 1:
        talk += static_cast<char>(input.ConsumeIntegralInRange<unsigned char>(kWill, kDont));
        talk += static_cast<char>(input.ConsumeIntegral<unsigned char>());
        break;
    default:
        talk += static_cast<char>(kSb);
        AppendTelnetData(input.ConsumeRandomLengthString(16), talk);
        talk += static_cast<char>(kTelnetIac);
        talk += static_cast<char>(kSe);
    }
    return talk;
}

void CheckClientStream(FuzzedDataProvider& input) {
    std::string data, stream;
    while (input.remaining_bytes() > 0) {
        if (input.ConsumeBool()) {
            stream += Negotiation(input);
            continue;
        }
        const std::string chunk = input.ConsumeRandomLengthString(32);
        data += chunk;
        AppendTelnetData(chunk, stream);
    }
    TelnetKeys reader;
    Check(KeysOf(reader, stream) == ReferenceKeys(data));
}

void CheckAnyBytes(const std::string& bytes) {
    TelnetKeys reader;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const std::optional<unsigned char> key = reader.Take(byte);
        if (byte != kTelnetIac) {
            Check(!key || *key == byte);
            ++i;
            continue;
        }
        Check(!key);
        if (++i == bytes.size()) break;
        const auto command = static_cast<unsigned char>(bytes[i++]);
        const std::optional<unsigned char> second = reader.Take(command);
        if (command == kTelnetIac) {
            Check(second && *second == kTelnetIac);
            continue;
        }
        Check(!second);
        if (command >= kWill && command <= kDont && i < bytes.size())
            Check(!reader.Take(static_cast<unsigned char>(bytes[i++])));
        if (command != kSb) continue;
        // Nothing is a key until IAC SE.
        bool sawIac = false;
        while (i < bytes.size()) {
            const auto inside = static_cast<unsigned char>(bytes[i++]);
            Check(!reader.Take(inside));
            if (sawIac && inside == kSe) break;
            sawIac = !sawIac && inside == kTelnetIac;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool()) {
        CheckClientStream(input);
    } else {
        CheckAnyBytes(input.ConsumeRemainingBytesAsString());
    }
    return 0;
}
