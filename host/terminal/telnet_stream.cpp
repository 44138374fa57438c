/*
 * Escapes outgoing bytes for telnet and filters incoming ones through a state machine, whose state
 * lasts between Take calls so that a sequence may arrive split over several reads.
 */
#include "host/terminal/telnet_stream.h"

namespace tolvane::host::terminal {
namespace {

constexpr unsigned char kSe = 240;
constexpr unsigned char kSb = 250;
constexpr unsigned char kWill = 251;
constexpr unsigned char kDont = 254;

}  // namespace

void AppendTelnetData(std::string_view bytes, std::string& out) {
    for (const char byte : bytes) {
        out.push_back(byte);
        if (static_cast<unsigned char>(byte) == kTelnetIac) out.push_back(byte);
    }
}

std::optional<unsigned char> TelnetKeys::Take(unsigned char byte) {
    switch (state_) {
    case State::kData:
        if (byte == kTelnetIac) {
            state_ = State::kCommand;
            return std::nullopt;
        }
        // A command between CR and NUL leaves the flag set, so that NUL is still dropped; a NUL
        // after anything else is a key.
        if (byte == '\0' && afterCarriageReturn_) {
            afterCarriageReturn_ = false;
            return std::nullopt;
        }
        afterCarriageReturn_ = byte == '\r';
        return byte;
    case State::kCommand:
        // Set first because a command outside the two ranges tested below is complete with this
        // byte.
        state_ = State::kData;
        if (byte == kTelnetIac) {
            afterCarriageReturn_ = false;
            return byte;
        }
        // WILL, WONT, DO and DONT are consecutive codes, 251 to 254, so one range test finds them.
        if (byte == kSb) state_ = State::kSubnegotiation;
        else if (byte >= kWill && byte <= kDont) state_ = State::kOption;
        return std::nullopt;
    case State::kOption:
        state_ = State::kData;
        return std::nullopt;
    case State::kSubnegotiation:
        if (byte == kTelnetIac) state_ = State::kSubnegotiationIac;
        return std::nullopt;
    case State::kSubnegotiationIac:
        // IAC IAC inside is a data byte of the subnegotiation; only IAC SE ends it.
        state_ = byte == kSe ? State::kData : State::kSubnegotiation;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tolvane::host::terminal
