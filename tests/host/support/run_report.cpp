/*
 * Turns the stderr of a run into a RunReport and manages a throwaway BBS directory to run against.
 * TemporaryBbs creates the folder and initialises it through the program itself; RunArgs then
 * gives the arguments for a run, whose stderr goes to ParseRunReport.
 */
#include "run_report.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>

#include "cli_support.h"

namespace tolvane::testing {
namespace fs = std::filesystem;

std::optional<RunReport> ParseRunReport(const std::string& err) {
    RunReport report;
    bool ran = false;
    for (const std::string& line : Lines(err)) {
        const std::string start = "tolvane: ran TOLVANE for ";
        long long a = 0, b = 0;
        // Only this line makes the result a report; figures without it still give nullopt.
        if (line.rfind(start, 0) == 0) {
            ran = true;
            report.caller = line.substr(start.size(), line.find(" on node ") - start.size());
        } else if (std::sscanf(line.c_str(), "  security level  %lld -> %lld", &a, &b) == 2) {
            report.levelBefore = a;
            report.levelAfter = b;
        } else if (std::sscanf(line.c_str(), "  minutes left    %lld -> %lld", &a, &b) == 2) {
            report.minutesBefore = a;
            report.minutesAfter = b;
        } else if (line.rfind("  message posted  ", 0) == 0 && line != "  message posted  none") {
            ++report.messages;
        }
    }
    if (!ran) return std::nullopt;
    return report;
}

TemporaryBbs::TemporaryBbs() {
    std::string pattern = (fs::temp_directory_path() / "tolvane-many-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary folder";
    base_ = pattern;
    dir_ = base_ / "bbs";
    const ProgramResult init = RunTolvane({"init", dir_.string()});
    EXPECT_EQ(init.status, 0) << init.err;
}

TemporaryBbs::~TemporaryBbs() {
    std::error_code error;
    // The error_code overload does not throw on a file system error, which would end the program
    // from a destructor.
    fs::remove_all(base_, error);
}

std::string TemporaryBbs::Template(const char* name) const { return ReadBytes(dir_ / "system" / name); }

std::vector<std::string> TemporaryBbs::RunArgs(const std::string& user, int node) const {
    return {"run", dir_.string(), "--user", user, "--node", std::to_string(node), "--screen", "plain", "--no-pause"};
}

void TemporaryBbs::AddCallersLike(const std::string& like, const std::string& prefix, int count) const {
    // Numbering starts at 1. If no user is named `like`, the SELECT yields no row and nothing is
    // added. Names go into the SQL as they are, so they must hold no single quote.
    for (int i = 1; i <= count; ++i)
        Sql(Db(), "INSERT INTO users(name, security_level, num_downloads, kb_downloaded, num_uploads, kb_uploaded, "
                  "minutes_left) SELECT '" + prefix + " " + std::to_string(i) +
                      "', security_level, num_downloads, kb_downloaded, num_uploads, kb_uploaded, minutes_left "
                      "FROM users WHERE name = '" + like + "'");
}

}  // namespace tolvane::testing
