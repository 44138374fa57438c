// Many nodes of several BBS directories on one PostgreSQL, with an audit and
// the history read while they run: nothing a run reported is lost or counted
// twice, and every audit sees the whole user base. And a run through
// PgBouncer, the pooler the guide names for many nodes, does what a run
// straight to the server does.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "pg_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::testing;

constexpr int kDirectories = 4;
constexpr int kNodes = 64;        // 16 on each directory
constexpr int kRunsPerNode = 20;  // each of a caller of the node's own

// A caller of the sample's kinds: lowered 20 -> 19 (minutes adjusted),
// raised 19 -> 20, or kept at 10.
struct CallerKind {
    const char* name;
    const char* figures;  // level, downloads, Kbytes down, uploads, Kbytes up, minutes
    std::int64_t level;
};
constexpr CallerKind kKinds[] = {
    {"low", "20, 30, 1500, 4, 200, 45", 20},
    {"up", "19, 18, 500, 4, 200, 40", 19},
    {"same", "10, 5, 100, 2, 50, 30", 10},
};

std::string CallerName(int node, int run) {
    std::string name = "N";  // appended to, not "N" + a temporary: GCC 12 at -O3 warns of that (-Wrestrict)
    name += std::to_string(node);
    name += ' ';
    name += kKinds[run % 3].name;
    name += ' ';
    name += std::to_string(run);
    return name;
}



// name -> level, from the rows of `audit --format csv` (the header first).
std::map<std::string, std::int64_t> AuditedLevels(const std::string& csv) {
    std::map<std::string, std::int64_t> levels;
    const std::vector<std::string> lines = Lines(csv);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t comma = lines[i].find(',');
        if (comma == std::string::npos) continue;
        levels[lines[i].substr(0, comma)] = std::stoll(lines[i].substr(comma + 1));
    }
    return levels;
}


TEST(PostgresLoadTest, SixtyFourNodesOfFourDirectoriesLoseNothingWhileAnAuditAndTheHistoryRead) {
    TOLVANE_REQUIRE_TEST_SERVER();
    TemporaryFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    ThrowawayDatabase database;
    const std::string db = database.ConnectionText();
    std::vector<fs::path> dirs;
    for (int d = 0; d < kDirectories; ++d) {
        dirs.push_back(folder.Path() / ("bbs" + std::to_string(d)));
        const ProgramResult init = RunTolvane({"init", dirs.back().string(), "--database", db});
        ASSERT_EQ(init.status, 0) << init.err;
    }
    std::string rows;
    for (int node = 0; node < kNodes; ++node)
        for (int run = 0; run < kRunsPerNode; ++run)
            rows += std::string(rows.empty() ? "" : ",") + "('" + CallerName(node, run) + "', " + kKinds[run % 3].figures + ")";
    PgSql(db, "INSERT INTO users(name, security_level, num_downloads, kb_downloaded, num_uploads, kb_uploaded, "
              "minutes_left) VALUES " + rows);
    const std::int64_t callers = PgInteger(db, "SELECT count(*) FROM users");
    const std::int64_t minutesBefore = PgInteger(db, "SELECT sum(minutes_left) FROM users WHERE name LIKE 'N%'");

    std::vector<std::vector<ReportedRun>> reported(kNodes);
    std::atomic<int> nodesRunning = kNodes;
    std::vector<std::thread> nodes;
    for (int node = 0; node < kNodes; ++node)
        nodes.emplace_back([&, node] {
            const fs::path& dir = dirs[node % kDirectories];
            const std::string number = std::to_string(node / kDirectories + 1);
            for (int run = 0; run < kRunsPerNode; ++run) {
                const std::string caller = CallerName(node, run);
                reported[node].push_back(ReadSummary(
                    caller, RunTolvane({"run", dir.string(), "--user", caller, "--node", number, "--screen", "raw",
                                        "--no-pause"})));
            }
            --nodesRunning;
        });

    // Readers on the other directories' side while the nodes run: each audit
    // must hold every caller once, at the level before or after its run.
    std::vector<ProgramResult> audits, histories;
    std::thread readers([&] {
        while (nodesRunning > 0 || audits.empty()) {
            audits.push_back(RunTolvane({"audit", dirs[1].string(), "--format", "csv"}));
            histories.push_back(RunTolvane({"history", dirs[2].string(), "--format", "csv"}));
        }
    });
    for (std::thread& node : nodes) node.join();
    readers.join();

    std::int64_t minutesChange = 0, messages = 0, levelChanges = 0;
    std::map<std::string, std::int64_t> levelAfter;
    for (const auto& node : reported)
        for (const ReportedRun& run : node) {
            ASSERT_EQ(run.status, 0) << run.caller << ": " << run.err;
            minutesChange += run.minutesAfter - run.minutesBefore;
            messages += run.messagePosted;
            levelChanges += run.levelAfter != run.levelBefore;
            levelAfter[run.caller] = run.levelAfter;
        }
    EXPECT_GT(levelChanges, kNodes * kRunsPerNode / 2) << "the load changed too few callers to show anything";
    EXPECT_EQ(PgInteger(db, "SELECT sum(minutes_left) FROM users WHERE name LIKE 'N%'"), minutesBefore + minutesChange);
    EXPECT_EQ(PgInteger(db, "SELECT count(*) FROM messages WHERE recipient LIKE 'N%'"), messages);
    EXPECT_EQ(PgInteger(db, "SELECT count(*) FROM level_changes WHERE user_name LIKE 'N%'"), levelChanges);
    for (int node = 0; node < kNodes; ++node)
        for (int run = 0; run < kRunsPerNode; ++run) {
            const std::string caller = CallerName(node, run);
            ASSERT_EQ(PgInteger(db, "SELECT security_level FROM users WHERE name = '" + caller + "'"), levelAfter[caller])
                << caller;
        }

    ASSERT_FALSE(audits.empty());
    for (const ProgramResult& audit : audits) {
        ASSERT_EQ(audit.status, 0) << audit.err;
        const std::map<std::string, std::int64_t> levels = AuditedLevels(audit.out);
        ASSERT_EQ(static_cast<std::int64_t>(levels.size()), callers) << "an audit during the load missed callers";
        for (int node = 0; node < kNodes; ++node)
            for (int run = 0; run < kRunsPerNode; ++run) {
                const std::string caller = CallerName(node, run);
                const std::int64_t level = levels.at(caller);
                ASSERT_TRUE(level == kKinds[run % 3].level || level == levelAfter[caller])
                    << caller << " audited at level " << level;
            }
    }
    for (const ProgramResult& history : histories) ASSERT_EQ(history.status, 0) << history.err;
}

// The server's socket folder, from the suite's keyword text.
std::string ServerSocketFolder() {
    const std::string text = TestServerText();
    const std::size_t at = text.find("host=");
    if (at == std::string::npos) return {};
    const std::size_t end = text.find(' ', at);
    return text.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

TEST(PostgresPoolTest, ARunThroughPgBouncerInSessionModeDoesWhatARunStraightToTheServerDoes) {
    TOLVANE_REQUIRE_TEST_SERVER();
    const fs::path pgbouncer = "/usr/sbin/pgbouncer";
    if (!fs::exists(pgbouncer)) {
        if (std::getenv("CI") != nullptr) FAIL() << "pgbouncer is not installed; ./build.sh test installs it";
        GTEST_SKIP() << "pgbouncer is not installed";
    }
    TemporaryFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    ThrowawayDatabase straightDatabase, pooledDatabase;
    const fs::path straight = folder.Path() / "straight", pooled = folder.Path() / "pooled";
    ASSERT_EQ(RunTolvane({"init", straight.string(), "--database", straightDatabase.ConnectionText()}).status, 0);
    ASSERT_EQ(RunTolvane({"init", pooled.string(), "--database", pooledDatabase.ConnectionText()}).status, 0);

    // PgBouncer will not run as root: under root it runs as nobody, in a
    // folder of its own.
    const fs::path bouncer = folder.Path() / "bouncer";
    fs::create_directory(bouncer);
    WriteBytes(bouncer / "pgbouncer.ini",
               "[databases]\n* = host=" + ServerSocketFolder() + " port=5432 user=tolvane\n"
               "[pgbouncer]\nlisten_addr =\nlisten_port = 6432\nunix_socket_dir = " + bouncer.string() +
                   "\nauth_type = any\npool_mode = session\nlogfile = " + (bouncer / "pgbouncer.log").string() + "\n");
    ChildSetup setup;
    setup.program = pgbouncer;
    if (::geteuid() == 0) {
        setup.user = 65534;
        fs::permissions(folder.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        for (const fs::path& path : {bouncer, bouncer / "pgbouncer.ini"}) ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    RunningProgram server({(bouncer / "pgbouncer.ini").string()}, setup);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(bouncer / ".s.PGSQL.6432"); }, "PgBouncer's socket"))
        << ReadBytes(bouncer / "pgbouncer.log");
    const std::string throughPool =
        "TOLVANE_DATABASE=host=" + bouncer.string() + " port=6432 user=tolvane dbname=" + pooledDatabase.Name();

    const std::vector<std::string> run = {"--user", "Sam Sample", "--no-pause", "--screen", "raw"};
    std::vector<std::string> straightRun = {"run", straight.string()}, pooledRun = {"run", pooled.string()};
    straightRun.insert(straightRun.end(), run.begin(), run.end());
    pooledRun.insert(pooledRun.end(), run.begin(), run.end());
    const ProgramResult direct = RunTolvane(straightRun);
    const ProgramResult viaPool = RunTolvane(pooledRun, {throughPool});
    ASSERT_EQ(direct.status, 0) << direct.err;
    ASSERT_EQ(viaPool.status, 0) << viaPool.err;
    EXPECT_EQ(viaPool.out, direct.out) << "the caller's screen";
    for (const char* query : {"SELECT security_level FROM users WHERE name = 'Sam Sample'",
                              "SELECT minutes_left FROM users WHERE name = 'Sam Sample'",
                              "SELECT count(*) FROM messages", "SELECT count(*) FROM level_changes"})
        EXPECT_EQ(PgInteger(pooledDatabase.ConnectionText(), query), PgInteger(straightDatabase.ConnectionText(), query))
            << query;
    EXPECT_EQ(PgInteger(pooledDatabase.ConnectionText(), "SELECT security_level FROM users WHERE name = 'Sam Sample'"),
              19);

    // Later runs of the same caller, on the pool's reused server
    // connections, are not refused: nothing of a run's hold stays on them.
    for (int again = 0; again < 3; ++again) {
        const ProgramResult next = RunTolvane(pooledRun, {throughPool});
        EXPECT_EQ(next.status, 0) << next.err;
    }
    server.Kill();
}

}  // namespace
