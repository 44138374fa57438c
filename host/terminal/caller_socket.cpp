/*
 * Vets a descriptor handed over as the caller's line, or makes such a line by connecting out. For
 * the second way, ParseServerAddress turns the text into a socket address without any lookup, and
 * ConnectToServer takes that address, its family choosing between IPv4 and IPv6. The connect runs
 * non-blocking so that AwaitConnected can bound it, and the descriptor is set back to blocking
 * before it is returned. No state is kept between calls.
 */
#include "host/terminal/caller_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

namespace tolvane::host::terminal {
namespace {

std::string KindOfFile(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISCHR(mode)) return "a device or terminal";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISBLK(mode)) return "a block device";
    return "no socket";
}

bool IsListening(int descriptor) {
    int listening = 0;
    socklen_t size = sizeof listening;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0;
}

// The whole text must be digits: from_chars takes no sign or leading space, fails on empty text,
// and stops early at "80x", leaving `end` short. 65536 still fits `unsigned`, so the range test
// refuses it before the cast could wrap it to 0.
std::optional<std::uint16_t> PortOf(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

Failure NotAnAddress(std::string_view text) {
    return Failure::Usage("--connect \"" + std::string(text) +
                          "\" is not an IP address and port such as 127.0.0.1:PORT or [::1]:PORT (no host names)");
}

// Waits for a connect under way to be made or to fail, at most `limit`.
int AwaitConnected(int descriptor, std::chrono::milliseconds limit) {
    // Fixed once, so that signals interrupting the poll cannot stretch the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{descriptor, POLLOUT, 0};
        // Clamped at 0 because poll takes a negative time-out as no time-out at all.
        const int ready = ::poll(&wait, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return errno;
        if (ready == 0) return ETIMEDOUT;
        // A failed connect makes the socket writable too; SO_ERROR tells the two apart, 0 meaning
        // connected.
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
        return error;
    }
}

}  // namespace

std::optional<std::string> WhyNotACallerSocket(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return "no descriptor open to this door";
    if (!S_ISSOCK(status.st_mode)) return KindOfFile(status.st_mode);
    int type = 0;
    socklen_t size = sizeof type;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &size) != 0) return "a socket of no known type";
    if (type == SOCK_DGRAM) return "a datagram socket";
    if (type != SOCK_STREAM) return "no stream socket";
    // Asked before the peer: a listening socket has none, and would otherwise be reported as
    // merely unconnected.
    if (IsListening(descriptor)) return "a listening socket";
    sockaddr_storage peer{};
    socklen_t peerSize = sizeof peer;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
        return "a socket connected to no one";
    return std::nullopt;
}

HostResult<ServerAddress> ParseServerAddress(std::string_view text) {
    // The last colon parts host from port, since IPv6 has colons of its own: "[::1]:4000" gives
    // "[::1]" and 4000. A bare "::1" gives ":" and port 1, and the IPv4 branch then refuses ":".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return NotAnAddress(text);
    std::string host(text.substr(0, colon));
    const std::optional<std::uint16_t> port = PortOf(text.substr(colon + 1));
    if (!port) return NotAnAddress(text);
    ServerAddress server;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        auto& address = reinterpret_cast<sockaddr_in6&>(server.address);
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(*port);
        if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address.sin6_addr) != 1)
            return NotAnAddress(text);
        server.length = sizeof address;
        return server;
    }
    auto& address = reinterpret_cast<sockaddr_in&>(server.address);
    address.sin_family = AF_INET;
    address.sin_port = htons(*port);
    // inet_pton takes the dotted quad alone, never a name or a short form such as 127.1.
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return NotAnAddress(text);
    server.length = sizeof address;
    return server;
}

// `shown` serves only the failure's message. On success the descriptor passes to the caller; on
// failure none stays open.
HostResult<int> ConnectToServer(const ServerAddress& server, std::string_view shown, std::chrono::milliseconds limit) {
    const auto failed = [shown](int error) {
        return Failure{error, "cannot connect to the caller's line at " + std::string(shown) + ": " + std::strerror(error)};
    };
    const int descriptor =
        ::socket(server.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) return failed(errno);
    int error = 0;
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&server.address), server.length) != 0) {
        // EINPROGRESS means the connect is under way; any other error is final and needs no wait.
        error = errno == EINPROGRESS ? AwaitConnected(descriptor, limit) : errno;
    }
    // The line's own reads and writes choose when not to block.
    if (error == 0 && ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0) error = errno;
    if (error != 0) {
        ::close(descriptor);
        // Uses the saved error, as close may have overwritten errno.
        return failed(error);
    }
    return descriptor;
}

}  // namespace tolvane::host::terminal
