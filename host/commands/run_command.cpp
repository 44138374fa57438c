/*
 * Gathers the options of one module run and passes them to run::RunCaller, whose result becomes
 * the command's exit status. Parsing fills a shared RunLine; the returned action then completes it
 * with the node and the words after -- before the call.
 */
#include "host/commands/run_command.h"

#include <memory>

#include "host/commands/node_number.h"
#include "host/commands/node_option.h"
#include "host/commands/shared_options.h"
#include "host/run/run_caller.h"

namespace tolvane::host::commands {
namespace {

struct RunLine {
    run::RunOptions options;
    // Kept as text so that ParseNodeNumber, not CLI11's own number conversion, decides what it
    // means: "010" is node 10.
    std::string nodeText = "1";
};

Perform DeclareRunOptions(CLI::App& command) {
    const auto line = std::make_shared<RunLine>();
    // Refers into the shared RunLine, so the targets bound below live as long as the returned
    // action holds `line`.
    run::RunOptions& options = line->options;
    command.footer("Words after -- are handed to the module as its command-line words after word 0.");
    command.add_option("DIR", options.dir, "The BBS directory.")->required();
    command.add_option("--user", options.user, "The caller's name (letters compared without case).")->required();
    command.add_option("--node", line->nodeText,
                       "The node the caller is on, 1.." + kMaxNodeText + ", in decimal (default 1).")
        ->type_name("N")
        ->check(NodeNumber());
    command.add_option("--node-wait", options.nodeWaitSeconds,
                       "Seconds to wait while another run holds the node before giving up.")
        ->check(CLI::Range(0, 3600))
        ->capture_default_str();
    AddScreenOptions(command, options);
    command.add_option("--trace", options.tracePath, "Write each host operation the module calls to FILE as JSON Lines.")
        ->type_name("FILE");
    command.add_option("--module", options.modulePath, "The module to load (default: the one installed beside tolvane).")
        ->type_name("PATH");
    return [line](std::vector<std::string> words) {
        // Dereferenced without a test because NodeNumber has already accepted this text with the
        // same parser, or it is the default "1". Dropping that check from --node would make this
        // undefined for bad input.
        line->options.node = *ParseNodeNumber(line->nodeText);
        line->options.words = std::move(words);
        return run::RunCaller(line->options).OrThrow();
    };
}

}  // namespace

const Command kRunCommand{.name = "run",
                          .description = "Run the module once for a caller.",
                          .declareOptions = DeclareRunOptions,
                          .takesWords = true};

}  // namespace tolvane::host::commands
