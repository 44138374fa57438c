// `tolvane serve`: the sysop's read-only view of a BBS directory in a
// browser. The server is a program of its own, tolvane-serve beside the
// module: the web library it links, and the TLS and C++ runtimes that come
// with it, would otherwise load at the start of every run. Replaces this
// process with it, or throws HostError when it cannot be started.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::host::commands {

inline constexpr std::string_view kDefaultListen = "127.0.0.1:8080";

struct ServeOptions {
    std::string dir;
    std::string listen = std::string(kDefaultListen);  // ADDRESS:PORT
    std::optional<std::string> tokenFile;
};

[[noreturn]] void ServeBoard(const ServeOptions& options);

}  // namespace tolvane::host::commands
