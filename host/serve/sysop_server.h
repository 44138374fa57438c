// `tolvane serve`: the web view of a BBS directory, read-only. It listens
// on 127.0.0.1 unless told otherwise; on any other address it needs a token,
// which every request then carries (a header, or the cookie the login form
// sets). Every response forbids scripts, a form is taken only from the
// server's own pages, a body is capped at 1 MiB and a request that does not
// arrive whole in time is cut off.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/host_error.h"

namespace tolvane::host::serve {

inline constexpr std::size_t kShortestToken = 32;
inline constexpr std::size_t kLargestBody = 1 << 20;

struct ListenAddress {
    std::string host;  // without the brackets of an IPv6 address
    int port = 0;      // 0: a free port, which the server names when it listens
    // 127.0.0.1, ::1 or localhost resolving to nothing else, where no token is needed
    bool loopback = false;
};

// "ADDRESS:PORT", an IPv6 address in brackets: "[::1]:8080".
HostResult<ListenAddress> ParseListenAddress(std::string_view text);

// The secret in `path`: a regular file that only its owner may read or
// write, holding at least kShortestToken printable ASCII bytes (an ending
// line break is not part of it). Fails naming the file, never the secret.
HostResult<std::string> ReadToken(const std::filesystem::path& path);

// Whether `header` (a request's Cookie) or `authorization` (its
// Authorization, "Bearer TOKEN", the scheme in any case) carries `token`;
// compared in a time that does not depend on where they differ.
bool CarriesToken(std::string_view cookie, std::string_view authorization, std::string_view token);

// Whether a request's Host header names this machine's loopback address
// (127.0.0.1, localhost or [::1], with any port): a page of another site
// that a browser was tricked into sending here names that site instead.
bool IsLoopbackHost(std::string_view host);

// Whether a form was sent from a page of this server, as its request's
// Origin says, or its Referer when it has no Origin: the same host and port
// as the request's Host. A request with neither comes from a program, not
// a page; an Origin of "null" (a sandbox, a local file) is another site.
bool IsSameOrigin(std::string_view origin, std::string_view referer, std::string_view host);

struct ServeSetup {
    std::string dir;
    ListenAddress listen;
    std::optional<std::string> token;
    std::filesystem::path program;  // this program, for the dry runs
    std::string modulePath;
};

// Serves until SIGINT or SIGTERM, then gives the exit status; fails when it
// cannot start, with kind kUsage for a setup it refuses. Says "tolvane:
// serving DIR at http://HOST:PORT/" on stderr once it listens.
HostResult<int> Serve(const ServeSetup& setup);

}  // namespace tolvane::host::serve
