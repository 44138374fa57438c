// A door's stderr lines written to the host's log: held until the node is
// known, each a line of the log's form, a line the run logged already once.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "host/session/log_stream.h"

namespace tolvane::testing {
namespace {

// The log's lines with their time cut off: "node N: TEXT".
std::vector<std::string> LoggedLines(const std::filesystem::path& log) {
    std::vector<std::string> lines;
    if (!std::filesystem::exists(log)) return lines;
    for (const std::string& line : Lines(ReadBytes(log))) lines.push_back(line.substr(line.find(" node ") + 1));
    return lines;
}

TEST(LogLineStream, WritesEachLineOnceTheNodeIsKnownAndWhatIsLeftAtTheEnd) {
    const TemporaryFolder folder("log-stream");
    const std::filesystem::path log = folder.Path() / "logs" / "host.log";
    {
        host::session::LogLineStream buffer(log);
        std::ostream out(&buffer);
        out << "tolvane: waiting" << '\n' << "for the node\n";
        EXPECT_FALSE(std::filesystem::exists(log)) << "written before the node was known";
        buffer.SetNode(4);
        EXPECT_EQ(LoggedLines(log), (std::vector<std::string>{"node 4: tolvane: waiting", "node 4: for the node"}));
        buffer.SkipOnce("tolvane: warning: said twice");
        out << "tolvane: warning: said twice\ntolvane: warning: said twice\n";
        out << "  name          Ann \\x1B[2J" << "\r\x07\n" << "no line end";
    }
    EXPECT_EQ(LoggedLines(log), (std::vector<std::string>{
                                    "node 4: tolvane: waiting", "node 4: for the node",
                                    "node 4: tolvane: warning: said twice",
                                    // Escaped once for the terminal, then only what control bytes are left.
                                    "node 4:   name          Ann \\x1B[2J\\x0D\\x07", "node 4: no line end"}));

    // Never told its node: node 0, at the end.
    const std::filesystem::path early = folder.Path() / "early.log";
    {
        host::session::LogLineStream buffer(early);
        std::ostream(&buffer) << "tolvane: refused\n";
    }
    EXPECT_EQ(LoggedLines(early), std::vector<std::string>{"node 0: tolvane: refused"});
}

}  // namespace
}  // namespace tolvane::testing
