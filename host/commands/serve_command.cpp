#include "host/commands/serve_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

#include "host/base/host_error.h"
#include "host/module_loader/module_loader.h"

namespace tolvane::host::commands {

void ServeBoard(const ServeOptions& options) {
    const std::string module = module_loader::DefaultModulePath().OrThrow();
    const std::filesystem::path server = std::filesystem::path(module).parent_path() / "tolvane-serve";
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw HostError("cannot find this program's own file for the dry runs: " + error.message());
    // The server's own command line: PROGRAM MODULE DIR LISTEN [TOKEN-FILE].
    std::vector<std::string> words = {server.string(), self.string(), module, options.dir, options.listen};
    if (options.tokenFile) words.push_back(*options.tokenFile);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::cout.flush();
    std::fflush(nullptr);
    ::execv(argv[0], argv.data());
    throw HostError("cannot start the web server " + server.string() + ": " + std::strerror(errno) +
                    "; it is installed beside the module");
}

}  // namespace tolvane::host::commands
