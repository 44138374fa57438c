/*
 * Turns the options of one command into an argument vector and replaces the running process with
 * the tolvane-serve program, so a successful start does not come back here. The command object at
 * the end names the function that declares the options; that function binds them to a shared
 * struct and returns the action that reads it after parsing. The server is looked for in the
 * module's own folder. When it cannot be started, the reason is thrown as a HostError.
 */
#include "host/commands/serve_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/host_error.h"
#include "host/module_loader/module_loader.h"

namespace tolvane::host::commands {
namespace {

constexpr std::string_view kDefaultListen = "127.0.0.1:8080";

struct ServeOptions {
    std::string dir;
    std::string listen = std::string(kDefaultListen);  // ADDRESS:PORT
    std::optional<std::string> tokenFile;
};

// Replaces this process with the server, or throws HostError when it cannot
// be started.
[[noreturn]] void ServeBoard(const ServeOptions& options) {
    const std::string module = module_loader::DefaultModulePath().OrThrow();
    const std::filesystem::path server = std::filesystem::path(module).parent_path() / "tolvane-serve";
    const HostResult<std::string> self = module_loader::ThisProgramFile();
    if (!self) throw HostError("cannot find this program's own file for the dry runs: " + self.Error().reason);
    // The server's own command line: PROGRAM MODULE DIR LISTEN [TOKEN-FILE].
    std::vector<std::string> words = {server.string(), *self, module, options.dir, options.listen};
    // The token file is the last word and is left out when not given, so the server gets four
    // arguments or five after its own name.
    if (options.tokenFile) words.push_back(*options.tokenFile);
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must not change from here until execv,
    // which finds the end of the list by the closing null pointer.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // A successful execv discards this process's memory with the text still in its stream buffers,
    // so the C++ and the C streams are flushed first.
    std::cout.flush();
    std::fflush(nullptr);
    ::execv(argv[0], argv.data());
    // execv returns only when it fails, so its result needs no test.
    throw HostError("cannot start the web server " + server.string() + ": " + std::strerror(errno) +
                    "; it is installed beside the module");
}

Perform DeclareServeOptions(CLI::App& command) {
    // CLI11 writes the bound fields when it parses, after this function has returned; the pointer
    // captured by the returned action keeps them alive until then.
    const auto options = std::make_shared<ServeOptions>();
    command.footer("Pages: the overview, the callers (sortable, filtered, with the audit's CSV and JSON), a "
                   "caller's figures, history, messages and screen, the history of level changes, and a "
                   "policy preview. Stop it with Ctrl-C or SIGTERM. To reach it from another machine, use an "
                   "SSH tunnel, or --listen with --token-file behind a TLS-terminating proxy.");
    command.add_option("DIR", options->dir, "The BBS directory.")->required();
    command.add_option("--listen", options->listen,
                       "The address and port to listen on; port 0 takes a free one. Any address but "
                       "127.0.0.1 and ::1 needs --token-file.")
        ->type_name("ADDRESS:PORT")
        ->capture_default_str();
    command.add_option("--token-file", options->tokenFile,
                       "A file of mode 0600 holding a secret of at least 32 printable bytes, which every "
                       "request must then carry (the login form sets it as a cookie, or send "
                       "\"Authorization: Bearer SECRET\").")
        ->type_name("FILE");
    return [options](std::vector<std::string>) -> int { ServeBoard(*options); };
}

}  // namespace

const Command kServeCommand{
    .name = "serve",
    .description = "Serve a read-only view of the BBS directory to a web browser, on 127.0.0.1 by default.",
    .declareOptions = DeclareServeOptions};

}  // namespace tolvane::host::commands
