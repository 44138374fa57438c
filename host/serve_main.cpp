// tolvane-serve: the web server of `tolvane serve`, which starts it with the
// command line PROGRAM MODULE DIR LISTEN [TOKEN-FILE] once its own options
// are read. PROGRAM is tolvane itself, which the server runs for dry runs
// and check.
#include <iostream>
#include <string>
#include <string_view>

#include "host/base/host_error.h"
#include "host/base/shown_text.h"
#include "host/serve/sysop_server.h"

namespace {

constexpr int kExitCannotRun = 1;
constexpr int kExitBadUsage = 2;
// The longest error line, in characters, as tolvane's own.
constexpr std::size_t kMaxReasonCharacters = 500;

int ReportFailure(std::string_view reason, int status) {
    std::cerr << "tolvane: " << tolvane::host::base::TerminalLines(reason, kMaxReasonCharacters) << "\n";
    return status;
}

int Serve(int argc, char** argv) {
    using namespace tolvane::host;
    serve::ServeSetup setup;
    setup.program = argv[1];
    setup.modulePath = argv[2];
    setup.dir = argv[3];
    HostResult<serve::ListenAddress> listen = serve::ParseListenAddress(argv[4]);
    if (!listen) return ReportFailure(listen.Error().reason, kExitBadUsage);
    setup.listen = std::move(*listen);
    if (argc == 6) {
        HostResult<std::string> token = serve::ReadToken(argv[5]);
        if (!token) return ReportFailure(token.Error().reason, kExitCannotRun);
        setup.token = std::move(*token);
    }
    const HostResult<int> served = serve::Serve(setup);
    if (!served)
        return ReportFailure(served.Error().reason,
                             served.Error().kind == FailureKind::kUsage ? kExitBadUsage : kExitCannotRun);
    return *served;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6)
        return ReportFailure("tolvane-serve is started by tolvane serve (see tolvane serve --help)", kExitBadUsage);
    // What a library throws (the web server's, the standard one's) is the
    // only exception left to end the program.
    try {
        return Serve(argc, argv);
    } catch (const std::exception& error) {
        return ReportFailure(error.what(), kExitCannotRun);
    }
}
