// The telnet side of a caller's socket: what the caller sends holds option
// negotiation between the keys, and what the door sends must not look like
// negotiation itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::host::terminal {

inline constexpr unsigned char kTelnetIac = 0xFF;

// The door's bytes as a telnet data stream: every 0xFF doubled.
void AppendTelnetData(std::string_view bytes, std::string& out);

// Takes the caller's bytes one at a time and gives back the keys among
// them: IAC IAC is the data byte 0xFF; IAC with a command (with its option
// byte for WILL, WONT, DO and DONT) and IAC SB ... IAC SE are the client's
// talk, not keys; the NUL of CR NUL only marks a bare CR.
class TelnetKeys {
public:
    std::optional<unsigned char> Take(unsigned char byte);

private:
    enum class State { kData, kCommand, kOption, kSubnegotiation, kSubnegotiationIac };
    State state_ = State::kData;
    bool afterCarriageReturn_ = false;
};

}  // namespace tolvane::host::terminal
