// The caller's connection as a socket: one a host hands its door by number,
// or one the door opens itself to a server the host listens on for it.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/host_error.h"

namespace tolvane::host::terminal {

// What `descriptor` is when it is not a connected stream socket ("a regular
// file", "a pipe", "a listening socket", "a datagram socket", ...): the
// caller's screen must not be written over another of the host's files or
// services. Nothing when it can be the caller's line.
std::optional<std::string> WhyNotACallerSocket(int descriptor);

// A server's address as an IP literal and a port: 127.0.0.1:PORT or
// [::1]:PORT. A host name is not looked up.
struct ServerAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// Fails, of kind kUsage, for any text that is not such an address.
HostResult<ServerAddress> ParseServerAddress(std::string_view text);

// A stream connected to `server`, waited for at most `limit`: the caller's
// line, its bytes as they are (no telnet). Its descriptor is the caller's
// to close.
HostResult<int> ConnectToServer(const ServerAddress& server, std::string_view shown, std::chrono::milliseconds limit);

}  // namespace tolvane::host::terminal
