#include "commands/serve_command.h"

#include <filesystem>

#include "base/host_error.h"
#include "module/module_loader.h"
#include "serve/sysop_server.h"

namespace tolvane::commands {

int ServeBoard(const ServeOptions& options) {
    serve::ServeSetup setup;
    setup.dir = options.dir;
    HostResult<serve::ListenAddress> listen = serve::ParseListenAddress(options.listen);
    if (!listen) throw UsageError(listen.Error().reason);
    setup.listen = std::move(*listen);
    if (options.tokenFile) setup.token = serve::ReadToken(*options.tokenFile).OrThrow();
    std::error_code error;
    setup.program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw HostError("cannot find this program's own file for the dry runs: " + error.message());
    setup.modulePath = module_loader::DefaultModulePath().OrThrow();
    return serve::Serve(setup);
}

}  // namespace tolvane::commands
