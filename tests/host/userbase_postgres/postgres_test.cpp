// What a user base in PostgreSQL adds: BBS directories on several machines
// sharing it, tables of another shape refused, a connection that goes away,
// and passwords that never show.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "pg_proxy.h"
#include "pg_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::testing;

const std::string kSam = "Sam Sample";
// The 8 s that a server in trouble is tried again, shortened for the tests
// that would wait it out.
const std::string kShortRetryBound = "TOLVANE_TEST_RETRY_BOUND_MS=1000";


class PostgresTest : public ::testing::Test {
protected:
    void SetUp() override {
        TOLVANE_REQUIRE_TEST_SERVER();
        ASSERT_FALSE(folder_.Path().empty());
    }

    fs::path Dir(const std::string& name) const { return folder_.Path() / name; }

    static ProgramResult Init(const fs::path& dir, const std::string& connectionText) {
        return RunTolvane({"init", dir.string(), "--database", connectionText});
    }
    static ProgramResult Run(const fs::path& dir, const std::string& user, std::uint16_t node = 1,
                             const std::vector<std::string>& environment = {}) {
        return RunTolvane({"run", dir.string(), "--user", user, "--node", std::to_string(node), "--screen", "plain"},
                          environment);
    }

    TemporaryFolder folder_;
};



TEST_F(PostgresTest, TwoMachinesOfEightNodesShareOneUserBaseAndLoseNoChange) {
    ThrowawayDatabase database;
    const ProgramResult first = Init(Dir("machine-a"), database.ConnectionText());
    ASSERT_EQ(first.status, 0) << first.err;
    const ProgramResult second = Init(Dir("machine-b"), database.ConnectionText());
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("holds the user base already"), std::string::npos) << second.out;
    EXPECT_EQ(PgInteger(database.ConnectionText(), "SELECT count(*) FROM users"), 6) << "the second init added rows";

    // Every node runs these callers in turn, so that several nodes of both
    // machines run the same caller at the same moment.
    const std::vector<std::string> callers = {kSam, "Ann Upload", "Ben Files", "Cleo Kbytes", "Dot Steady"};
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> before;  // level, minutes
    for (const std::string& caller : callers)
        before[caller] = {PgInteger(database.ConnectionText(), "SELECT security_level FROM users WHERE name = '" + caller + "'"),
                          PgInteger(database.ConnectionText(), "SELECT minutes_left FROM users WHERE name = '" + caller + "'")};

    constexpr int kNodesPerMachine = 8;
    constexpr int kRunsPerNode = 50;
    std::vector<std::vector<ReportedRun>> reported(2 * kNodesPerMachine);
    std::vector<std::thread> nodes;
    for (int machine = 0; machine < 2; ++machine)
        for (int node = 1; node <= kNodesPerMachine; ++node)
            nodes.emplace_back([&, machine, node] {
                const fs::path dir = Dir(machine == 0 ? "machine-a" : "machine-b");
                auto& mine = reported[machine * kNodesPerMachine + node - 1];
                for (int run = 0; run < kRunsPerNode; ++run) {
                    const std::string& caller = callers[(node + run) % callers.size()];
                    mine.push_back(ReadSummary(caller, Run(dir, caller, static_cast<std::uint16_t>(node))));
                }
            });
    for (std::thread& node : nodes) node.join();

    std::map<std::string, std::int64_t> minutesChange, messages, levelChanges;
    std::map<std::string, std::set<std::int64_t>> levelsSet;
    for (const auto& node : reported)
        for (const ReportedRun& run : node) {
            ASSERT_EQ(run.status, 0) << run.caller << ": " << run.err;
            minutesChange[run.caller] += run.minutesAfter - run.minutesBefore;
            messages[run.caller] += run.messagePosted;
            if (run.levelAfter != run.levelBefore) {
                levelsSet[run.caller].insert(run.levelAfter);
                ++levelChanges[run.caller];
            }
        }
    for (const std::string& caller : callers) {
        SCOPED_TRACE(caller);
        const std::string where = " FROM users WHERE name = '" + caller + "'";
        EXPECT_EQ(PgInteger(database.ConnectionText(), "SELECT minutes_left" + where),
                  before[caller].second + minutesChange[caller]);
        ASSERT_LE(levelsSet[caller].size(), 1u) << "runs of one caller set different levels";
        EXPECT_EQ(PgInteger(database.ConnectionText(), "SELECT security_level" + where),
                  levelsSet[caller].empty() ? before[caller].first : *levelsSet[caller].begin());
        EXPECT_EQ(PgInteger(database.ConnectionText(), "SELECT count(*) FROM messages WHERE recipient = '" + caller + "'"),
                  messages[caller]);
        EXPECT_EQ(PgInteger(database.ConnectionText(),
                            "SELECT count(*) FROM level_changes WHERE user_name = '" + caller + "'"),
                  levelChanges[caller]);
    }
    EXPECT_GT(messages[kSam], 0);
}

TEST_F(PostgresTest, InitRefusesTablesOfAnotherShapeWithOneLine) {
    const struct {
        const char* change;
        const char* named;
    } cases[] = {
        {"ALTER TABLE users ALTER COLUMN kb_downloaded TYPE integer", "column users.kb_downloaded is integer, not bigint"},
        {"ALTER TABLE messages DROP COLUMN posted_at", "table messages has no column posted_at"},
        {"DROP TABLE limits", "no table limits"},
        {"ALTER TABLE messages ALTER COLUMN body TYPE text", "column messages.body is text, not bytea"},
        {"ALTER TABLE level_changes ALTER COLUMN ratio TYPE varchar(20)",
         "column level_changes.ratio is character varying, not text"},
        {"ALTER TABLE level_changes RENAME COLUMN node TO node_number", "table level_changes has no column node"},
        {"ALTER TABLE users RENAME TO callers; CREATE MATERIALIZED VIEW users AS SELECT * FROM callers",
         "no table users"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        ThrowawayDatabase database;
        ASSERT_EQ(Init(Dir("first"), database.ConnectionText()).status, 0);
        PgSql(database.ConnectionText(), c.change);
        const std::string rows = "SELECT count(*) FROM users";
        const std::int64_t usersBefore = PgInteger(database.ConnectionText(), rows);

        const ProgramResult refused = Init(Dir("second"), database.ConnectionText());
        EXPECT_NE(refused.status, 0);
        ASSERT_EQ(Lines(refused.err).size(), 1u) << refused.err;
        EXPECT_NE(refused.err.find(c.named), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(Dir("second"))) << "a refused init left a directory";
        EXPECT_EQ(PgInteger(database.ConnectionText(), rows), usersBefore);

        const ProgramResult run = Run(Dir("first"), kSam);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        fs::remove_all(Dir("first"));
    }
}

// Tables made by hand that still have the shape: a column of a domain over
// its type, and a table of the same name in a schema later on the search
// path, which the statements never reach.
TEST_F(PostgresTest, TablesOfTheRightShapeMadeOtherwiseServeARun) {
    const char* const changes[] = {
        "CREATE DOMAIN minutes AS bigint; ALTER TABLE users ALTER COLUMN minutes_left TYPE minutes",
        "CREATE SCHEMA other; CREATE TABLE other.users(name integer); DO $$ BEGIN EXECUTE "
        "format('ALTER DATABASE %I SET search_path = public, other', current_database()); END $$",
    };
    for (const char* change : changes) {
        SCOPED_TRACE(change);
        ThrowawayDatabase database;
        ASSERT_EQ(Init(Dir("bbs"), database.ConnectionText()).status, 0);
        PgSql(database.ConnectionText(), change);
        const ProgramResult run = Run(Dir("bbs"), kSam);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(PgInteger(database.ConnectionText(), "SELECT security_level FROM users WHERE name = 'Sam Sample'"), 19);
        fs::remove_all(Dir("bbs"));
    }
}

// libpq is loaded with GnuTLS told not to start itself, which the hooks,
// started with the program's own environment, never see.
TEST_F(PostgresTest, HooksGetTheEnvironmentTheRunGot) {
    ThrowawayDatabase database;
    ASSERT_EQ(Init(Dir("bbs"), database.ConnectionText()).status, 0);
    const fs::path seen = Dir("environment");
    WriteBytes(Dir("bbs") / "actions" / "RATIO_DW", "#!/bin/sh\nenv > " + seen.string() + "\n");
    ASSERT_EQ(::chmod((Dir("bbs") / "actions" / "RATIO_DW").c_str(), 0700), 0);
    const ProgramResult run = Run(Dir("bbs"), kSam);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string environment = ReadBytes(seen);
    EXPECT_NE(environment.find("TOLVANE_"), std::string::npos) << environment;
    EXPECT_EQ(environment.find("GNUTLS_NO_IMPLICIT_INIT"), std::string::npos) << environment;

    const ProgramResult told = Run(Dir("bbs"), "Ben Files", 1, {"GNUTLS_NO_IMPLICIT_INIT=0"});
    ASSERT_EQ(told.status, 0) << told.err;
    EXPECT_NE(ReadBytes(seen).find("GNUTLS_NO_IMPLICIT_INIT=0\n"), std::string::npos);
}

TEST_F(PostgresTest, LookupsUseIndexesThatARunAddsWhenTheyAreMissing) {
    ThrowawayDatabase database;
    const std::string db = database.ConnectionText();
    ASSERT_EQ(Init(Dir("bbs"), db).status, 0);
    // Tables made by hand, without the indexes, and big enough that a scan
    // of the whole table costs more than an index.
    PgSql(db, "DROP INDEX users_name_letters, messages_recipient_letters;"
              "INSERT INTO users(name, security_level) SELECT 'Caller ' || g, 10 FROM generate_series(1, 20000) g;"
              "INSERT INTO messages(area, sender, recipient, subject, body, flags, posted_at) "
              "SELECT 1, 'TOLVANE', 'Caller ' || g, 'hello', '\\x00'::bytea, 1, '2026-01-01T00:00:00Z' "
              "FROM generate_series(1, 20000) g;"
              "ANALYZE");
    const std::string indexes =
        "SELECT count(*) FROM pg_indexes WHERE indexname IN ('users_name_letters', 'messages_recipient_letters')";

    ASSERT_EQ(RunTolvane({"messages", Dir("bbs").string(), "--user", "caller 7"}).status, 0);
    EXPECT_EQ(PgInteger(db, indexes), 0) << "messages only reads";
    const ProgramResult first = Run(Dir("bbs"), "dot steady");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err.find("warning"), std::string::npos) << first.err;
    EXPECT_EQ(PgInteger(db, indexes), 2);
    EXPECT_EQ(PgInteger(db, "SELECT count(*) FROM users"), 20006) << "adding the indexes touched rows";

    PgSql(db, "ANALYZE; SELECT pg_stat_reset()");
    ASSERT_EQ(Run(Dir("bbs"), "CALLER 12345").status, 0);
    const ProgramResult listed = RunTolvane({"messages", Dir("bbs").string(), "--user", "caller 12345"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("To:      Caller 12345"), std::string::npos);
    // A backend counts its index scans when it ends, a moment after the program.
    const std::string scans =
        "SELECT count(*) FROM pg_stat_user_indexes WHERE idx_scan > 0 AND "
        "indexrelname IN ('users_name_letters', 'messages_recipient_letters')";
    WaitUntil([&] { return PgInteger(db, scans) >= 2; }, "the lookups' index scans are counted");
    EXPECT_EQ(PgInteger(db, scans), 2) << "a lookup read the whole table";
}

TEST_F(PostgresTest, AuditReportsWhatItReportsOnBbsDb) {
    ThrowawayDatabase database;
    ASSERT_EQ(Init(Dir("shared"), database.ConnectionText()).status, 0);
    ASSERT_EQ(RunTolvane({"init", Dir("local").string()}).status, 0);
    // A caller whose run would be refused, and callers in a second batch of the scan.
    const std::string changes =
        "UPDATE users SET minutes_left = 40000 WHERE name = 'Ben Files';"
        "INSERT INTO users(name, security_level, num_downloads, kb_downloaded, num_uploads, kb_uploaded, minutes_left) "
        "SELECT 'Caller ' || g, 20 + g % 3, g % 40, g % 3000, g % 9, g % 700, 60 FROM generate_series(1, 12000) g";
    PgSql(database.ConnectionText(), changes);
    Sql(Dir("local") / "bbs.db",
        "UPDATE users SET minutes_left = 40000 WHERE name = 'Ben Files';"
        "WITH RECURSIVE n(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM n WHERE g < 12000) "
        "INSERT INTO users(name, security_level, num_downloads, kb_downloaded, num_uploads, kb_uploaded, minutes_left) "
        "SELECT 'Caller ' || g, 20 + g % 3, g % 40, g % 3000, g % 9, g % 700, 60 FROM n");

    for (const char* format : {"csv", "table"}) {
        SCOPED_TRACE(format);
        const ProgramResult shared = RunTolvane({"audit", Dir("shared").string(), "--format", format});
        const ProgramResult local = RunTolvane({"audit", Dir("local").string(), "--format", format});
        ASSERT_EQ(shared.status, 0) << shared.err;
        ASSERT_EQ(local.status, 0) << local.err;
        // The rows come in table order, which an update changes on one and
        // not the other; the heading and the summary stay where they are.
        std::vector<std::string> sharedLines = Lines(shared.out), localLines = Lines(local.out);
        ASSERT_EQ(sharedLines.size(), localLines.size());
        ASSERT_GT(sharedLines.size(), 12000u);
        EXPECT_EQ(sharedLines.front(), localLines.front());
        EXPECT_EQ(sharedLines.back(), localLines.back());
        std::sort(sharedLines.begin(), sharedLines.end());
        std::sort(localLines.begin(), localLines.end());
        EXPECT_TRUE(sharedLines == localLines) << "the two audits differ in some caller's row";
        EXPECT_EQ(shared.err, local.err);
        EXPECT_NE(shared.out.find("minutes_left is 40000"), std::string::npos) << "the refused caller is missing";
    }
}

// The users are copied out in the server's binary form: names with the bytes
// a text copy escapes or a CSV quotes, and numbers at their fields' edges,
// come out of the audit as they do on bbs.db.
TEST_F(PostgresTest, AuditTakesEveryNameAndNumberAsStored) {
    ThrowawayDatabase database;
    ASSERT_EQ(Init(Dir("shared"), database.ConnectionText()).status, 0);
    ASSERT_EQ(RunTolvane({"init", Dir("local").string()}).status, 0);
    const struct {
        std::string name;
        std::int64_t level, minutes;
    } callers[] = {
        {"Tab\tName", 19, 10},
        {"Back\\slash \\N \\t", 20, 20},
        {"Line\nBreak\r", 29, 30},
        {"\"Quoted\", 'single'", 30, 40},
        {"J\xC3\xB6rg \xE2\x96\x91 Caf\xC3\xA9", 19, -32768},
        {"Far Edge", 65535, 32767},
        {"Too Far", 65536, 0},
        {"Below Edge", 19, -32769},
    };
    std::string insert;
    for (const auto& caller : callers) {
        std::string quoted;
        for (const char c : caller.name) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        insert += "INSERT INTO users(name, security_level, num_downloads, kb_downloaded, num_uploads, kb_uploaded, "
                  "minutes_left) VALUES('" + quoted + "', " + std::to_string(caller.level) + ", 4, 4294967295, 0, " +
                  "4294967295, " + std::to_string(caller.minutes) + ");";
    }
    PgSql(database.ConnectionText(), insert);
    Sql(Dir("local") / "bbs.db", insert);

    for (const char* format : {"csv", "json", "table"}) {
        SCOPED_TRACE(format);
        const ProgramResult shared = RunTolvane({"audit", Dir("shared").string(), "--format", format});
        const ProgramResult local = RunTolvane({"audit", Dir("local").string(), "--format", format});
        ASSERT_EQ(shared.status, 0) << shared.err;
        ASSERT_EQ(local.status, 0) << local.err;
        EXPECT_EQ(shared.out, local.out);
        EXPECT_EQ(shared.err, local.err);
        EXPECT_NE(shared.out.find("security_level is 65536"), std::string::npos);
        EXPECT_NE(shared.out.find("minutes_left is -32769"), std::string::npos);
    }
}

// A COPY that the server gives up on after it has sent rows: one line, exit
// 1, and no --output file.
TEST_F(PostgresTest, AuditWhoseCopyFailsMidwayEndsWithOneLineAndNoReport) {
    ThrowawayDatabase database;
    ASSERT_EQ(Init(Dir("shared"), database.ConnectionText()).status, 0);
    // The users become a view whose last row cannot be computed.
    PgSql(database.ConnectionText(),
          "INSERT INTO users(name, security_level, num_downloads, kb_downloaded, num_uploads, kb_uploaded, "
          "minutes_left) SELECT 'Caller ' || g, 20, 1, 1, 1, 1, 60 FROM generate_series(1, 20000) g;"
          "ALTER TABLE users RENAME TO stored_users;"
          "CREATE VIEW users AS SELECT name, (CASE WHEN name = 'Caller 20000' THEN 1 / (security_level - 20) "
          "ELSE security_level END)::bigint AS security_level, num_downloads, kb_downloaded, num_uploads, "
          "kb_uploaded, minutes_left FROM stored_users");
    for (const char* format : {"csv", "table"}) {
        SCOPED_TRACE(format);
        const fs::path report = Dir(std::string("report.") + format);
        const ProgramResult audit =
            RunTolvane({"audit", Dir("shared").string(), "--format", format, "--output", report.string()});
        EXPECT_EQ(audit.status, 1);
        ASSERT_EQ(Lines(audit.err).size(), 1u) << audit.err;
        EXPECT_NE(audit.err.find("division by zero"), std::string::npos) << audit.err;
        EXPECT_FALSE(fs::exists(report));
        EXPECT_EQ(std::distance(fs::directory_iterator(folder_.Path()), fs::directory_iterator()), 1)
            << "a half-written report is left beside the BBS directory";
    }
}

TEST_F(PostgresTest, CheckAndHistoryReadTheSharedUserBase) {
    ThrowawayDatabase database;
    const std::string db = database.ConnectionText();
    ASSERT_EQ(Init(Dir("bbs"), db).status, 0);
    const ProgramResult checked = RunTolvane({"check", Dir("bbs").string()});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out.find("error:"), std::string::npos) << checked.out;
    // The sample's one warning, its tier 4's long lowering, and nothing else.
    EXPECT_EQ(Lines(checked.out).back(), "0 errors, 1 warning") << checked.out;
    EXPECT_NE(checked.out.find(": warning: tier 4: a caller lowered from 50 to 49"), std::string::npos) << checked.out;

    // Values a run refuses are the database's as much as bbs.db's.
    PgSql(db, "INSERT INTO users VALUES('Nu', 20, 1, 1, 1, 1, -40000), ('Big', 70000, 1, 1, 1, 1, 1)");
    const ProgramResult refused = RunTolvane({"check", Dir("bbs").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find(": error: 1 caller cannot run: minutes_left is outside -32768..32767 (\"Nu\")"),
              std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find(": error: 1 caller cannot run: security_level is outside 0..65535 (\"Big\")"),
              std::string::npos) << refused.out;
    PgSql(db, "DELETE FROM users WHERE name IN ('Nu', 'Big')");

    // Tables made before the history was kept: the first run adds it.
    PgSql(db, "DROP TABLE level_changes");
    ASSERT_EQ(Run(Dir("bbs"), kSam, 4).status, 0);
    ASSERT_EQ(Run(Dir("bbs"), "Dot Steady").status, 0);
    EXPECT_EQ(PgInteger(db, "SELECT count(*) FROM users"), 6);
    const ProgramResult history = RunTolvane({"history", Dir("bbs").string(), "--user", "sam SAMPLE", "--format", "csv"});
    ASSERT_EQ(history.status, 0) << history.err;
    const std::vector<std::string> lines = Lines(history.out);
    ASSERT_EQ(lines.size(), 2u) << history.out;
    EXPECT_NE(lines[1].find(",4,Sam Sample,20,19,45,62,30,1500,4,200,"), std::string::npos) << lines[1];
    EXPECT_EQ(PgInteger(db, "SELECT count(*) FROM level_changes"), 1) << "a run without a change wrote history";

    for (const char* command : {"history", "messages"}) {
        const ProgramResult unknown = RunTolvane({command, Dir("bbs").string(), "--user", "Nobody"});
        EXPECT_EQ(unknown.status, 1) << command;
        EXPECT_EQ(unknown.err, "tolvane: no caller named \"Nobody\" in " + db + "\n") << "no stored name is close to it";
    }
}

// A BBS directory as directory_policies names it: this machine and the path.
std::string DirectoryIdentity(const fs::path& dir) {
    char machine[256] = {};
    EXPECT_EQ(::gethostname(machine, sizeof machine - 1), 0);
    return std::string(machine) + ":" + fs::weakly_canonical(dir).string() + "/";
}

fs::path IniOf(const fs::path& dir) { return dir / "pex" / "TOLVANE.INI"; }

// `text` with the first `from` put as `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST_F(PostgresTest, CheckNamesTheMachinesWhosePolicyDiffersWithTheKeys) {
    ThrowawayDatabase database;
    const std::string db = database.ConnectionText();
    ASSERT_EQ(Init(Dir("a"), db).status, 0);
    ASSERT_EQ(RunTolvane({"init", Dir("b").string(), "--empty", "--database", db}).status, 0);
    const std::string a = DirectoryIdentity(Dir("a")), b = DirectoryIdentity(Dir("b"));
    const std::string sampleIni = ReadBytes(IniOf(Dir("a")));
    const auto policyWarnings = [](const ProgramResult& checked) {
        std::vector<std::string> found;
        for (const std::string& line : Lines(checked.out))
            if (line.find("runs another policy than this one") != std::string::npos) found.push_back(line);
        return found;
    };

    // b sets a's policy in its own words: no comments, LF, other order and
    // case, a number with a leading zero, a key set again below its first line.
    WriteBytes(IniOf(Dir("b")),
               "tearline=TOLVANE V3.00 ratio keeper\nmsgarea = 1\nfileratio4=20\nFILERATIO3=15\nFileRatio2=010\n"
               "FILERATIO1=5\nSECURITY4=50\nSECURITY3=40\nSECURITY2=30\nSECURITY1=20\nFILERATIO2=50\n");
    // check meets b's policy first, a run a's.
    const ProgramResult checkedB = RunTolvane({"check", Dir("b").string()});
    EXPECT_TRUE(policyWarnings(checkedB).empty()) << checkedB.out;
    ASSERT_EQ(Run(Dir("a"), kSam).status, 0);
    EXPECT_EQ(PgText(db, "SELECT string_agg(directory, ' ' ORDER BY directory) FROM directory_policies"),
              std::min(a, b) + " " + std::max(a, b));
    EXPECT_EQ(PgInteger(db, "SELECT count(DISTINCT fingerprint) FROM directory_policies"), 1);
    // The sample's warning of its tier 4, and b's of its key set again.
    for (const auto& [dir, count] : {std::pair{Dir("a"), "0 errors, 1 warning"}, {Dir("b"), "0 errors, 2 warnings"}}) {
        const ProgramResult checked = RunTolvane({"check", dir.string()});
        EXPECT_TRUE(policyWarnings(checked).empty()) << checked.out;
        EXPECT_EQ(Lines(checked.out).back(), count) << checked.out;
    }

    // A run that meets its policy as stored writes nothing, also when it
    // reaches its directory through a link.
    const std::string rowOfA = "SELECT xmin::text || policy FROM directory_policies WHERE directory = '" + a + "'";
    const std::string storedA = PgText(db, rowOfA);
    EXPECT_NE(storedA.find("\nFILERATIO2=10\n"), std::string::npos) << storedA;
    ASSERT_EQ(Run(Dir("a"), "Ann Upload").status, 0);
    fs::create_directory_symlink(Dir("a"), Dir("link-to-a"));
    ASSERT_EQ(Run(Dir("link-to-a"), "Ann Upload").status, 0);
    EXPECT_EQ(PgText(db, rowOfA), storedA) << "a run wrote its unchanged policy";
    EXPECT_EQ(PgInteger(db, "SELECT count(*) FROM directory_policies"), 2);

    // FILERATIO2 = 50 on b: a run there stores it, saying nothing more than
    // a run whose policy is stored already.
    WriteBytes(IniOf(Dir("b")), Replaced(sampleIni, "FILERATIO2 = 10", "FILERATIO2 = 50"));
    const ProgramResult changed = Run(Dir("b"), "Dot Steady");
    const ProgramResult unchanged = Run(Dir("b"), "Dot Steady");
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_EQ(changed.status, unchanged.status);
    EXPECT_EQ(changed.out, unchanged.out);
    EXPECT_EQ(changed.err, unchanged.err);
    EXPECT_EQ(PgInteger(db, "SELECT count(DISTINCT fingerprint) FROM directory_policies"), 2);

    const ProgramResult checkedA = RunTolvane({"check", Dir("a").string()});
    EXPECT_EQ(checkedA.status, 0) << checkedA.out;
    const std::vector<std::string> named = policyWarnings(checkedA);
    ASSERT_EQ(named.size(), 1u) << checkedA.out;
    EXPECT_EQ(named[0].rfind(db + ": warning: the BBS directory " + b +
                                 ", which shares this user base, runs another policy than this one (" + a +
                                 "): FILERATIO2 is 50 there, 10 here (its TOLVANE.INI as a run or check last met it, at 20",
                             0),
              0u)
        << named[0];
    EXPECT_NE(named[0].find("; give every machine the same pex/TOLVANE.INI"), std::string::npos) << named[0];
    EXPECT_NE(named[0].find("DELETE FROM directory_policies WHERE directory = '" + b + "'"), std::string::npos);
    EXPECT_EQ(Lines(checkedA.out).back(), "0 errors, 2 warnings") << checkedA.out;
    EXPECT_EQ(RunTolvane({"check", Dir("a").string(), "--strict"}).status, 1);
    // The web view's overview shows check's finding.
    const int port = FreePort();
    ASSERT_GT(port, 0);
    RunningProgram server({"serve", Dir("a").string(), "--listen", "127.0.0.1:" + std::to_string(port)},
                          ServerChild());
    ASSERT_TRUE(server.WaitForError("tolvane: serving"));
    const httplib::Result overview = httplib::Client("127.0.0.1", port).Get("/");
    ASSERT_TRUE(overview && overview->status == 200);
    EXPECT_NE(overview->body.find("the BBS directory " + b + ", which shares this user base"), std::string::npos)
        << overview->body;
    EXPECT_NE(overview->body.find("FILERATIO2 is 50 there, 10 here"), std::string::npos);
    server.Kill();
    server.Wait();
    const ProgramResult fromB = RunTolvane({"check", Dir("b").string(), "--format", "json"});
    EXPECT_NE(fromB.out.find("(" + b + "): FILERATIO2 is 10 there, 50 here"), std::string::npos) << fromB.out;
    EXPECT_NE(fromB.out.find("the BBS directory " + a + ","), std::string::npos) << fromB.out;

    // check of another file compares it but stores nothing as a's policy.
    const fs::path proposal = Dir("proposal.ini");
    WriteBytes(proposal, Replaced(sampleIni, "TEARLINE = TOLVANE V3.00 ratio keeper", "TEARLINE = Keeper"));
    const ProgramResult proposed = RunTolvane({"check", Dir("a").string(), "--ini", proposal.string()});
    EXPECT_NE(proposed.out.find("FILERATIO2 is 50 there, 10 here; TEARLINE is \"TOLVANE V3.00 ratio keeper\" there, "
                                "\"Keeper\" here"),
              std::string::npos)
        << proposed.out;
    EXPECT_EQ(PgText(db, rowOfA), storedA);

    // A database made before the table: a check, which only reads, adds it
    // and its directory's row, and then another directory's check names it.
    PgSql(db, "DROP TABLE directory_policies");
    EXPECT_TRUE(policyWarnings(RunTolvane({"check", Dir("b").string()})).empty());
    EXPECT_EQ(PgText(db, "SELECT string_agg(directory, ' ') FROM directory_policies"), b);
    EXPECT_EQ(policyWarnings(RunTolvane({"check", Dir("a").string()})).size(), 1u);
}

// The README's several machines, to the letter: init --empty on each, the
// tables made by the first without a sample caller, then rows imported.
TEST_F(PostgresTest, InitEmptyMakesTheSharedTablesWithoutSampleRows) {
    ThrowawayDatabase database;
    const std::string db = database.ConnectionText();
    const ProgramResult first = RunTolvane({"init", Dir("a").string(), "--empty", "--database", db});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find(db + "  users, limits and messages, all empty"), std::string::npos) << first.out;
    const ProgramResult second = RunTolvane({"init", Dir("b").string(), "--empty", "--database", db});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("holds the user base already"), std::string::npos) << second.out;
    EXPECT_EQ(PgInteger(db, "SELECT (SELECT count(*) FROM users) + (SELECT count(*) FROM limits) + "
                            "(SELECT count(*) FROM messages)"),
              0);
    WriteBytes(Dir("limits.csv"), "position,level,time_limit,free_download_kb,ratio_percent\n"
                                  "1,19,40,100,20\n2,20,50,100,20\n");
    WriteBytes(Dir("callers.csv"), "name,security_level,num_downloads,kb_downloaded,num_uploads,kb_uploaded,"
                                   "minutes_left\nErik Ek,20,30,1500,4,200,45\n");
    ASSERT_EQ(RunTolvane({"import", Dir("a").string(), Dir("limits.csv").string(), "--limits"}).status, 0);
    ASSERT_EQ(RunTolvane({"import", Dir("a").string(), Dir("callers.csv").string()}).status, 0);
    const ProgramResult run = Run(Dir("b"), "Erik Ek", 3);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(PgInteger(db, "SELECT security_level FROM users WHERE name = 'Erik Ek'"), 19) << run.out;
}

TEST_F(PostgresTest, EmptyDatabaseIsNamedAsSuchByEveryCommand) {
    ThrowawayDatabase database;
    ASSERT_EQ(Init(Dir("bbs"), database.ConnectionText()).status, 0);
    PgSql(database.ConnectionText(), "DROP TABLE users, limits, messages, level_changes");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"run", Dir("bbs").string(), "--user", kSam}, {"messages", Dir("bbs").string()}}) {
        const ProgramResult result = RunTolvane(args);
        EXPECT_EQ(result.status, 1);
        ASSERT_EQ(Lines(result.err).size(), 1u) << result.err;
        EXPECT_NE(result.err.find("no table users; tolvane init DIR --database"), std::string::npos) << result.err;
    }
    // check names it as its finding.
    const ProgramResult checked = RunTolvane({"check", Dir("bbs").string()});
    EXPECT_EQ(checked.status, 1);
    const std::vector<std::string> lines = Lines(checked.out);
    ASSERT_EQ(lines.size(), 2u) << checked.out;
    const std::string named = database.ConnectionText();
    EXPECT_EQ(lines[0], named + ": error: a run cannot use the user base: " + named +
                            ": no table users; tolvane init DIR --database makes the tables in an empty database; "
                            "repair the database; its tables are in the README (Nodes on several machines)");
    EXPECT_EQ(lines[1], "1 error, 0 warnings");
}

// A run on the bbs screen waits for Enter on its standard input at the
// notice that command-line words bring: after it read the caller and the
// limits, before it saves. Its input is a FIFO that stays open, and empty,
// until Release.
class HeldRun {
public:
    HeldRun(const fs::path& dir, const fs::path& fifo, const std::vector<std::string>& environment = {}) {
        ::mkfifo(fifo.c_str(), 0600);
        writer_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // does not wait for a reader
        program_.emplace(std::vector<std::string>{"run", dir.string(), "--user", kSam, "--screen", "bbs", "--", "word"},
                         environment, fifo);
    }
    ~HeldRun() {
        if (writer_ >= 0) ::close(writer_);
    }
    HeldRun(const HeldRun&) = delete;
    HeldRun& operator=(const HeldRun&) = delete;

    // Ends the run's input, so that it goes on to its end.
    ProgramResult Release() {
        ::close(writer_);
        writer_ = -1;
        return program_->Wait();
    }

private:
    int writer_ = -1;
    std::optional<RunningProgram> program_;
};

// Waits, within a bound, until the run's connection rests after reading the limits.
bool WaitForRestingRun(const std::string& admin, const std::string& databaseName) {
    const std::string query = "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + databaseName +
                              "' AND application_name LIKE 'tolvane%' AND state = 'idle' AND query LIKE '%FROM limits%'";
    return WaitUntil([&] { return PgInteger(admin, query) == 1; }, "the run rests after reading the limits");
}

TEST_F(PostgresTest, ConnectionLostDuringARunIsMadeAgainForTheSave) {
    ThrowawayDatabase database;
    ASSERT_EQ(Init(Dir("bbs"), database.ConnectionText()).status, 0);
    const std::string admin = std::string(TestServerText()) + " dbname=postgres";
    HeldRun run(Dir("bbs"), Dir("trace.fifo"));
    ASSERT_TRUE(WaitForRestingRun(admin, database.Name()));
    PgSql(admin, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + database.Name() +
                     "' AND application_name LIKE 'tolvane%'");
    const ProgramResult result = run.Release();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(PgInteger(database.ConnectionText(), "SELECT security_level FROM users WHERE name = 'Sam Sample'"), 19);
    EXPECT_EQ(PgInteger(database.ConnectionText(), "SELECT minutes_left FROM users WHERE name = 'Sam Sample'"), 62);
    EXPECT_EQ(PgInteger(database.ConnectionText(), "SELECT count(*) FROM messages"), 1);
}

// A caller held on another machine's node is named as stored, with that
// machine and its BBS directory, since its node number alone names a node
// of this one.
TEST_F(PostgresTest, ACallerHeldByAnotherMachinesRunIsNamedWithThatMachinesDirectory) {
    ThrowawayDatabase database;
    ASSERT_EQ(Init(Dir("machine-a"), database.ConnectionText()).status, 0);
    ASSERT_EQ(Init(Dir("machine-b"), database.ConnectionText()).status, 0);
    const std::string admin = std::string(TestServerText()) + " dbname=postgres";
    HeldRun held(Dir("machine-a"), Dir("trace.fifo"));
    ASSERT_TRUE(WaitForRestingRun(admin, database.Name()));
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const ProgramResult waited = RunTolvane({"run", Dir("machine-b").string(), "--user", "sam SAMPLE", "--node", "1",
                                             "--node-wait", "0", "--screen", "plain"});
    EXPECT_EQ(waited.status, 1);
    EXPECT_EQ(waited.err, "tolvane: caller Sam Sample is in a run on node 1 of " + std::string(host) + ":" +
                              Dir("machine-a").string() + "\n");
    EXPECT_EQ(held.Release().status, 0);
}

TEST_F(PostgresTest, DatabaseThatGoesAwayDuringARunFailsItWithOneLineAndNothingSaved) {
    ThrowawayDatabase database;
    ASSERT_EQ(Init(Dir("bbs"), database.ConnectionText()).status, 0);
    const std::string admin = std::string(TestServerText()) + " dbname=postgres";
    HeldRun run(Dir("bbs"), Dir("trace.fifo"));
    ASSERT_TRUE(WaitForRestingRun(admin, database.Name()));
    PgSql(admin, "ALTER DATABASE " + database.Name() + " ALLOW_CONNECTIONS false");
    PgSql(admin, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + database.Name() +
                     "' AND application_name LIKE 'tolvane%'");
    const ProgramResult result = run.Release();
    PgSql(admin, "ALTER DATABASE " + database.Name() + " ALLOW_CONNECTIONS true");
    EXPECT_EQ(result.status, 1);
    ASSERT_EQ(Lines(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find("could not be saved"), std::string::npos) << result.err;
    EXPECT_EQ(PgInteger(database.ConnectionText(), "SELECT security_level FROM users WHERE name = 'Sam Sample'"), 20);
    EXPECT_EQ(PgInteger(database.ConnectionText(), "SELECT minutes_left FROM users WHERE name = 'Sam Sample'"), 45);
    EXPECT_EQ(PgInteger(database.ConnectionText(), "SELECT count(*) FROM messages"), 0);
}

// A login role of the test's own, dropped at the end.
class TestRole {
public:
    explicit TestRole(const std::string& kind, const std::string& options)
        : name_("tolvane_" + kind + "_" + std::to_string(::getpid())) {
        PgSql(Admin(), "CREATE ROLE " + name_ + " LOGIN " + options);
    }
    ~TestRole() { PgSql(Admin(), "DROP ROLE IF EXISTS " + name_); }
    const std::string& Name() const { return name_; }
    // Makes the role the owner of `database`, so that init may make the tables there.
    void Own(const ThrowawayDatabase& database) const {
        PgSql(Admin(), "ALTER DATABASE " + database.Name() + " OWNER TO " + name_);
    }

private:
    static std::string Admin() { return std::string(TestServerText()) + " dbname=postgres"; }
    std::string name_;
};

constexpr const char* kPassword = "Gr33n-Door-7731";

std::string SocketFolder() {
    std::istringstream words(TestServerText());
    for (std::string word; words >> word;)
        if (word.starts_with("host=")) return word.substr(5);
    return "/tmp";
}

// Nodes whose role was given the tables before directory_policies was made.
TEST_F(PostgresTest, ARoleThatMayNotReadThePoliciesRunsAsEverAndCheckSaysWhatToGrant) {
    const TestRole role("nodes", "");  // dropped after the database that grants it
    const ThrowawayDatabase database;
    ASSERT_EQ(Init(Dir("bbs"), database.ConnectionText()).status, 0);
    PgSql(database.ConnectionText(), "GRANT SELECT, INSERT, UPDATE, DELETE ON users, limits, messages, level_changes TO " +
                                         role.Name() + "; GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO " + role.Name());
    const std::string asNodes = std::string("host=") + SocketFolder() + " port=5432 dbname=" + database.Name() +
                                " user=" + role.Name();
    const std::vector<std::string> environment = {"TOLVANE_DATABASE=" + asNodes};
    const ProgramResult owners = Run(Dir("bbs"), kSam);
    PgSql(database.ConnectionText(), "UPDATE users SET security_level = 20, minutes_left = 45 WHERE name = 'Sam Sample'");
    const ProgramResult nodes = Run(Dir("bbs"), kSam, 1, environment);
    ASSERT_EQ(nodes.status, 0) << nodes.err;
    EXPECT_EQ(nodes.out, owners.out);
    EXPECT_EQ(nodes.err, owners.err);
    const ProgramResult checked = RunTolvane({"check", Dir("bbs").string()}, environment);
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_NE(checked.out.find(asNodes + ": warning: the policies of the BBS directories that share this user base "
                                         "cannot be read, so none is compared: "),
              std::string::npos)
        << checked.out;
    EXPECT_NE(checked.out.find("; GRANT SELECT, INSERT, UPDATE ON directory_policies to the role"), std::string::npos);
    EXPECT_EQ(Lines(checked.out).back(), "0 errors, 2 warnings") << checked.out;
}

TEST_F(PostgresTest, PasswordNeverShows) {
    // Members of tolvane_password_login must give their password.
    const TestRole role("password", std::string("PASSWORD '") + kPassword + "' IN ROLE tolvane_password_login");
    const ThrowawayDatabase database;
    role.Own(database);
    const std::string password = kPassword;
    // The URI form, the socket folder given as a query parameter.
    const std::string uri = "postgresql://" + role.Name() + ":" + password + "@/" + database.Name() +
                            "?host=" + SocketFolder() + "&port=5432";
    const std::string wrong = "host=" + SocketFolder() + " port=5432 dbname=" + database.Name() + " user=" +
                              role.Name() + " password=Wrong-Guess-4410";

    std::vector<ProgramResult> results;
    results.push_back(Init(Dir("bbs"), uri));
    ASSERT_EQ(results.back().status, 0) << results.back().err;
    results.push_back(RunTolvane({"run", Dir("bbs").string(), "--user", kSam, "--screen", "plain", "--trace",
                                  Dir("trace.jsonl").string()}));
    EXPECT_EQ(results.back().status, 0) << results.back().err;
    results.push_back(RunTolvane({"messages", Dir("bbs").string()}));
    EXPECT_EQ(results.back().status, 0) << results.back().err;
    results.push_back(RunTolvane({"run", Dir("bbs").string(), "--user", "Nobody"}));
    EXPECT_NE(results.back().err.find("no caller named"), std::string::npos) << results.back().err;
    results.push_back(RunTolvane({"demo", "--dir", Dir("demo").string(), "--database", uri}));
    EXPECT_EQ(results.back().status, 0) << results.back().err;

    const ProgramResult refused = Run(Dir("bbs"), kSam, 1, {"TOLVANE_DATABASE=" + wrong});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(Lines(refused.err).size(), 1u) << refused.err;
    EXPECT_NE(refused.err.find("password authentication failed"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("Wrong-Guess-4410"), std::string::npos) << refused.err;
    const ProgramResult refusedInit = Init(Dir("other"), wrong);
    EXPECT_NE(refusedInit.status, 0);
    EXPECT_EQ(refusedInit.err.find("Wrong-Guess-4410"), std::string::npos) << refusedInit.err;

    for (const ProgramResult& result : results) {
        EXPECT_EQ(result.out.find(password), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find(password), std::string::npos) << result.err;
    }
    for (const fs::path& file : {Dir("bbs") / "logs" / "host.log", Dir("trace.jsonl"), Dir("demo") / "logs" / "host.log"})
        EXPECT_EQ(ReadBytes(file).find(password), std::string::npos) << file;
    struct stat conf {};
    ASSERT_EQ(::stat((Dir("bbs") / "tolvane.conf").c_str(), &conf), 0);
    EXPECT_EQ(conf.st_mode & 0777, 0600u) << "tolvane.conf holds the password: for its owner only";
}

TEST_F(PostgresTest, FullServerIsWaitedForWithinABound) {
    const TestRole role("busy", "CONNECTION LIMIT 1");
    const ThrowawayDatabase database;
    role.Own(database);
    const std::string connection = database.ConnectionText() + " user=" + role.Name();
    ASSERT_EQ(Init(Dir("bbs"), connection).status, 0);

    PgHeldConnection taken(connection);  // the role's one connection
    RunningProgram run({"run", Dir("bbs").string(), "--user", kSam, "--screen", "plain"});
    // The server logs each connection it turns away for the role.
    const fs::path serverLog = fs::path(SocketFolder()) / "server.log";
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ReadBytes(serverLog).find("too many connections for role \"" + role.Name() + "\"") !=
                   std::string::npos;
        },
        "the server turns the run away (" + serverLog.string() + ")"));
    taken.Close();
    const ProgramResult result = run.Wait();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(PgInteger(database.ConnectionText(), "SELECT security_level FROM users WHERE name = 'Sam Sample'"), 19);
}

TEST_F(PostgresTest, EnvironmentOverridesTheConfFile) {
    ThrowawayDatabase named, overriding;
    ASSERT_EQ(Init(Dir("bbs"), named.ConnectionText()).status, 0);
    ASSERT_EQ(Init(Dir("elsewhere"), overriding.ConnectionText()).status, 0);
    const ProgramResult run = Run(Dir("bbs"), kSam, 1, {"TOLVANE_DATABASE=" + overriding.ConnectionText()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(PgInteger(overriding.ConnectionText(), "SELECT security_level FROM users WHERE name = 'Sam Sample'"), 19);
    EXPECT_EQ(PgInteger(named.ConnectionText(), "SELECT security_level FROM users WHERE name = 'Sam Sample'"), 20);

    // init without --database takes the variable too, and writes no file
    // that would outlive it.
    const ProgramResult init = RunTolvane({"init", Dir("from-environment").string()},
                                          {"TOLVANE_DATABASE=" + overriding.ConnectionText()});
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_NE(init.out.find("holds the user base already"), std::string::npos) << init.out;
    EXPECT_FALSE(fs::exists(Dir("from-environment") / "tolvane.conf"));
    EXPECT_FALSE(fs::exists(Dir("from-environment") / "bbs.db"));
}

TEST(DatabaseConfTest, ConfFileThatCannotBeReadIsOneLineWithoutItsText) {
    const struct {
        const char* conf;
        const char* says;
    } cases[] = {
        {"database = dbname=a password=Leaky-1\ndatabase = dbname=b password=Leaky-1\n", "line 2: database is set twice"},
        {"# who keeps the users\ncolour = blue\n", "line 2: unknown setting \"colour\""},
        {"database =   \n", "line 1: database has no value"},
        {"dbname=a password=Leaky-1\n", "line 1: unknown setting \"dbname\""},
        {"\n\npostgresql://sysop:Leaky-1@db.example/bbs?sslmode=require\n", "line 3: not a setting"},
        {"database\n", "line 1: not a setting"},
    };
    TemporaryFolder folder;
    const fs::path bbs = folder.Path() / "bbs";
    ASSERT_EQ(RunTolvane({"init", bbs.string()}).status, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conf);
        WriteBytes(bbs / "tolvane.conf", c.conf);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"run", bbs.string(), "--user", kSam}, {"messages", bbs.string()},
              {"check", bbs.string()}}) {
            const ProgramResult result = RunTolvane(args);
            EXPECT_EQ(result.status, 1);
            ASSERT_EQ(Lines(result.err).size(), 1u) << result.err;
            EXPECT_NE(result.err.find("tolvane.conf " + std::string(c.says)), std::string::npos) << result.err;
            EXPECT_EQ(result.err.find("Leaky-1"), std::string::npos) << result.err;
        }
    }
}

}  // namespace

namespace {

// Connection texts libpq refuses, each holding a password that no output
// may show: libpq's own message on such a text quotes it.
const struct UnreadableText {
    const char* text;
    const char* secret;  // what must never show, as written or in part
    const char* shown;   // what the lines name the database as
} kUnreadableTexts[] = {
    {"postgresql://bbs:my%pass99@127.0.0.1:55432/bbs", "pass99", "postgresql://bbs:***@127.0.0.1:55432/bbs"},
    {"postgresql://bbs:Ipv6-Leak-5@[::1:55432/bbs", "Leak-5", "postgresql://bbs:***@[::1:55432/bbs"},
    {"host=127.0.0.1 port=x=y password=Kw-Leak-77", "Leak-77", "host=127.0.0.1 port=x=y password=***"},
    {"dbname=bbs password='Quote Leak-3", "Leak-3", "dbname=bbs password=***"},
    {"password = Spaced-Leak-9 dbname", "Leak-9", "password = *** dbname"},
    {"postgresql:///bbs?password=Query-Leak-4&port=%zz", "Leak-4", "postgresql:///bbs?password=***&port=%zz"},
};

}  // namespace

TEST(DatabaseConfTest, ConnectionTextThatCannotBeParsedNeverShowsItsPassword) {
    TemporaryFolder folder;
    const fs::path bbs = folder.Path() / "bbs";
    ASSERT_EQ(RunTolvane({"init", bbs.string()}).status, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"run", bbs.string(), "--user", kSam, "--screen", "plain"},
        {"check", bbs.string()},
        {"audit", bbs.string()},
        {"history", bbs.string()},
        {"messages", bbs.string()},
    };
    int made = 0;
    for (const UnreadableText& c : kUnreadableTexts) {
        SCOPED_TRACE(c.text);
        std::vector<std::pair<std::string, ProgramResult>> results;
        // In tolvane.conf, and in TOLVANE_DATABASE over a tolvane.conf that names no password.
        WriteBytes(bbs / "tolvane.conf", std::string("database = ") + c.text + "\n");
        ::chmod((bbs / "tolvane.conf").c_str(), 0600);
        for (const auto& args : commands) results.emplace_back("tolvane.conf: " + args[0], RunTolvane(args));
        WriteBytes(bbs / "tolvane.conf", "database = dbname=elsewhere\n");
        for (const auto& args : commands)
            results.emplace_back("TOLVANE_DATABASE: " + args[0],
                                 RunTolvane(args, {std::string("TOLVANE_DATABASE=") + c.text}));
        fs::remove(bbs / "tolvane.conf");
        const fs::path fresh = folder.Path() / ("new-" + std::to_string(++made));
        results.emplace_back("--database: init", RunTolvane({"init", fresh.string(), "--database", c.text}));
        results.emplace_back("TOLVANE_DATABASE: init", RunTolvane({"init", (fresh.string() + "-env")},
                                                                  {std::string("TOLVANE_DATABASE=") + c.text}));
        for (const auto& [how, result] : results) {
            SCOPED_TRACE(how);
            EXPECT_EQ(result.status, 1);
            const std::string& said = how.ends_with("check") ? result.out : result.err;
            EXPECT_NE(said.find(c.shown), std::string::npos) << said;
            EXPECT_EQ(result.out.find(c.secret), std::string::npos) << result.out;
            EXPECT_EQ(result.err.find(c.secret), std::string::npos) << result.err;
        }
    }
    const std::string log = ReadBytes(bbs / "logs" / "host.log");
    EXPECT_NE(log.find("could not open the user base"), std::string::npos) << log;
    for (const UnreadableText& c : kUnreadableTexts) EXPECT_EQ(log.find(c.secret), std::string::npos) << log;
}

TEST(DatabaseConfTest, ServerThatDoesNotAnswerIsSaidAtOnceThenFailsInLinesOfItsOwn) {
    TemporaryFolder folder;
    const fs::path bbs = folder.Path() / "bbs";
    ASSERT_EQ(RunTolvane({"init", bbs.string()}).status, 0);
    // A socket folder with no server in it: libpq's message has a hint line.
    const std::string socketFolder = (folder.Path() / "no-server").string();
    const std::string text = "host=" + socketFolder + " dbname=bbs password=Wait-Leak-1";
    const std::string shown = "host=" + socketFolder + " dbname=bbs password=***";
    const std::vector<std::string> runArgs = {"run", bbs.string(), "--user", kSam, "--screen", "plain"};
    {
        RunningProgram run(runArgs, {"TOLVANE_DATABASE=" + text});
        // Said while it waits, not when it gives up.
        EXPECT_TRUE(run.WaitForError("; waiting for the server (up to 8 s)\n", std::chrono::seconds(4)));
        run.Kill();
    }
    const ProgramResult result = RunTolvane(runArgs, {"TOLVANE_DATABASE=" + text, kShortRetryBound});
    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 3u) << result.err;
    EXPECT_EQ(lines[0], "tolvane: " + shown + ": cannot connect: connection to server on socket \"" +
                            (folder.Path() / "no-server" / ".s.PGSQL.5432").string() +
                            "\" failed: No such file or directory; waiting for the server (up to 1 s)");
    EXPECT_TRUE(lines[1].starts_with("tolvane: " + shown + ": cannot connect: connection to server on socket"))
        << lines[1];
    EXPECT_EQ(lines[2], "  Is the server running locally and accepting connections on that socket?");
    EXPECT_EQ(result.err.find("\\x09"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Wait-Leak-1"), std::string::npos) << result.err;

    const std::vector<std::string> logged = Lines(ReadBytes(bbs / "logs" / "host.log"));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("node 1: tolvane: the run for Sam Sample could not open the user base: " + shown +
                             ": cannot connect: connection to server on socket"),
              std::string::npos)
        << logged[0];
    EXPECT_NE(logged[0].find("No such file or directory; Is the server running locally"), std::string::npos)
        << logged[0];
}

// init says the wait as a run does, and check names a server it cannot reach
// as one to start, not a database to repair.
TEST(DatabaseConfTest, ServerThatIsDownIsSaidAtOnceByInitAndNamedAsUnreachableByCheck) {
    TemporaryFolder folder;
    const std::string text = "host=" + (folder.Path() / "no-server").string() + " dbname=bbs";
    {
        RunningProgram init({"init", (folder.Path() / "made").string(), "--database", text});
        EXPECT_TRUE(init.WaitForError("; waiting for the server (up to 8 s)\n", std::chrono::seconds(4)));
        init.Kill();
    }
    const fs::path bbs = folder.Path() / "bbs";
    ASSERT_EQ(RunTolvane({"init", bbs.string()}).status, 0);
    const ProgramResult checked = RunTolvane({"check", bbs.string()}, {"TOLVANE_DATABASE=" + text, kShortRetryBound});
    EXPECT_EQ(checked.status, 1);
    EXPECT_TRUE(checked.out.starts_with(text + ": error: a run cannot reach the user base's server: " + text +
                                        ": cannot connect: connection to server on socket"))
        << checked.out;
    EXPECT_NE(checked.out.find("; start the PostgreSQL server, or mend the connection in tolvane.conf's database line"),
              std::string::npos)
        << checked.out;
    EXPECT_EQ(checked.out.find("repair"), std::string::npos) << checked.out;
}

namespace {

// A server of the test's own, which the test crashes, restarts or fills.
class OwnServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder_.Path().empty()); }
    // Starts the server and makes a BBS directory on it; false when the
    // test cannot go on (skipped without the server's programs).
    bool StartWithBbs(const std::string& settings = "") {
        Start(settings);
        return !IsSkipped() && !HasFailure();
    }
    void Start(const std::string& settings) {
        server_.emplace(settings);
        if (!server_->Started() && !HasFailure()) GTEST_SKIP() << "no PostgreSQL server programs";
        if (!server_->Started()) return;
        const ProgramResult init = RunTolvane({"init", Bbs().string(), "--database", server_->ConnectionText()});
        ASSERT_EQ(init.status, 0) << init.err;
    }
    // A crash must keep what was committed before it.
    static constexpr const char* kCommitsKept = "-c synchronous_commit=on";
    fs::path Bbs() const { return folder_.Path() / "bbs"; }
    fs::path Fifo() const { return folder_.Path() / "input.fifo"; }
    std::int64_t Sam(const char* column) const {
        return PgInteger(server_->ConnectionText(),
                         std::string("SELECT ") + column + " FROM users WHERE name = 'Sam Sample'");
    }
    std::int64_t Count(const char* table) const {
        return PgInteger(server_->ConnectionText(), std::string("SELECT count(*) FROM ") + table);
    }

    TemporaryFolder folder_;
    std::optional<OwnServer> server_;
};

}  // namespace

TEST_F(OwnServerTest, ServerRestartedWhileTheRunWaitsIsReconnectedForTheSave) {
    if (!StartWithBbs(kCommitsKept)) return;
    HeldRun run(Bbs(), Fifo());
    ASSERT_TRUE(WaitForRestingRun(server_->ConnectionText(), "postgres"));
    server_->Crash();
    server_->Resume();
    const ProgramResult result = run.Release();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Sam("security_level"), 19);
    EXPECT_EQ(Sam("minutes_left"), 62);
    EXPECT_EQ(Count("messages"), 1);
    EXPECT_EQ(Count("level_changes"), 1);
}

TEST_F(OwnServerTest, ServerLeftDownFailsTheSaveAtTheBoundWithNothingSaved) {
    if (!StartWithBbs(kCommitsKept)) return;
    HeldRun run(Bbs(), Fifo(), {kShortRetryBound});
    ASSERT_TRUE(WaitForRestingRun(server_->ConnectionText(), "postgres"));
    server_->Crash();
    const ProgramResult result = run.Release();
    server_->Resume();
    EXPECT_EQ(result.status, 1);
    // The wait is said once, then the failure of the last try.
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_GE(lines.size(), 2u) << result.err;
    EXPECT_NE(lines[0].find("; waiting for the server (up to 1 s)"), std::string::npos) << result.err;
    EXPECT_TRUE(lines[1].starts_with("tolvane: the run's result could not be saved: ")) << result.err;
    EXPECT_NE(lines[1].find(": cannot connect: "), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("server closed the connection"), std::string::npos) << result.err;
    EXPECT_EQ(Sam("security_level"), 20);
    EXPECT_EQ(Sam("minutes_left"), 45);
    EXPECT_EQ(Count("messages"), 0);
    EXPECT_EQ(Count("level_changes"), 0);
    EXPECT_NE(ReadBytes(Bbs() / "logs" / "host.log").find("nothing of the run for Sam Sample was saved"),
              std::string::npos);
}

TEST_F(OwnServerTest, FullServerIsWaitedForThenRunsOrFailsWithOneLine) {
    // No slot kept for superusers: the test's connections fill the server.
    if (!StartWithBbs("-c max_connections=3 -c superuser_reserved_connections=0")) return;
    std::vector<std::unique_ptr<PgHeldConnection>> taken;
    for (int i = 0; i < 3; ++i) taken.push_back(std::make_unique<PgHeldConnection>(server_->ConnectionText()));

    const std::vector<std::string> runArgs = {"run", Bbs().string(), "--user", kSam, "--screen", "plain"};
    {
        RunningProgram run(runArgs);
        ASSERT_TRUE(run.WaitForError("sorry, too many clients already; waiting for the server (up to 8 s)\n"));
        taken.pop_back();
        const ProgramResult result = run.Wait();
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err.find("waiting for the server"), result.err.rfind("waiting for the server")) << result.err;
    }
    taken.push_back(std::make_unique<PgHeldConnection>(server_->ConnectionText()));
    const ProgramResult refused = RunTolvane(runArgs, {kShortRetryBound});
    EXPECT_EQ(refused.status, 1);
    const std::vector<std::string> lines = Lines(refused.err);
    ASSERT_EQ(lines.size(), 2u) << refused.err;
    EXPECT_NE(lines[0].find("; waiting for the server (up to 1 s)"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("cannot connect: connection to server on socket \"" +
                                   (fs::path(server_->ConnectionText().substr(5, server_->ConnectionText().find(' ') - 5)) /
                                    ".s.PGSQL.5432").string() +
                                   "\" failed: FATAL:  sorry, too many clients already"))
        << lines[1];
    taken.clear();
    EXPECT_EQ(Sam("security_level"), 19) << "the refused run changed something";
    EXPECT_EQ(Count("messages"), 1);
}

namespace {

// A proxy on 127.0.0.1 to the suite's server that loses the answer to the
// first COMMIT it passes on: it waits for the server to finish it, then
// closes the client's connection without a word. Later connections pass
// whole, or, with `refuseAfterDrop`, are closed at once.
class CommitDroppingProxy : public PgProxy {
public:
    explicit CommitDroppingProxy(fs::path serverSocket, bool refuseAfterDrop = false)
        : PgProxy(std::move(serverSocket), {ProxyFault::kCommitAnswerDropped, "", refuseAfterDrop}) {}
    bool Dropped() const { return Faulted(); }
};

}  // namespace

TEST_F(PostgresTest, CommitWhoseAnswerIsLostIsAskedAgainAndReportedAsSaved) {
    ThrowawayDatabase database;
    ASSERT_EQ(Init(Dir("bbs"), database.ConnectionText()).status, 0);
    const fs::path marker = Dir("hook-ran");
    WriteBytes(Dir("bbs") / "actions" / "RATIO_DW", std::string("#!/bin/sh\necho \"$@\" >> ") + marker.string() + "\n");
    ASSERT_EQ(::chmod((Dir("bbs") / "actions" / "RATIO_DW").c_str(), 0700), 0);

    CommitDroppingProxy proxy(fs::path(SocketFolder()) / ".s.PGSQL.5432");
    const std::string throughProxy = "host=127.0.0.1 port=" + std::to_string(proxy.Port()) + " user=tolvane dbname=" +
                                     database.Name() + " sslmode=disable gssencmode=disable";
    const ProgramResult result = Run(Dir("bbs"), kSam, 1, {"TOLVANE_DATABASE=" + throughProxy});
    EXPECT_TRUE(proxy.Dropped()) << "the run sent no COMMIT through the proxy";
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("tolvane: warning: " + throughProxy +
                              ": the connection was lost during the commit; the server, asked again, had committed "
                              "it, so the run is saved"),
              std::string::npos)
        << result.err;
    // Saved once, not twice.
    EXPECT_EQ(PgInteger(database.ConnectionText(), "SELECT security_level FROM users WHERE name = 'Sam Sample'"), 19);
    EXPECT_EQ(PgInteger(database.ConnectionText(), "SELECT minutes_left FROM users WHERE name = 'Sam Sample'"), 62);
    EXPECT_EQ(PgInteger(database.ConnectionText(), "SELECT count(*) FROM messages"), 1);
    EXPECT_EQ(PgInteger(database.ConnectionText(), "SELECT count(*) FROM level_changes"), 1);
    const std::string log = ReadBytes(Dir("bbs") / "logs" / "host.log");
    EXPECT_EQ(log.find("nothing of the run"), std::string::npos) << log;
    EXPECT_NE(log.find("tolvane: the run for Sam Sample is saved: "), std::string::npos) << log;
    EXPECT_NE(log.find("RATIO_DW"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(marker)) << "the hook of the saved run did not run";
}

// Another connection holds the caller's row, or the whole users table, in
// an open transaction. TOLVANE_TEST_LOCK_WAIT_MS shortens the 30 s limit.
// A run that changes nothing reads neither messages nor level_changes: their
// tables locked by another connection hold it up no more than before the
// shape of the tables was first read from them.
TEST_F(PostgresTest, TableLockedThatTheRunNeverReadsHoldsNothingUp) {
    ThrowawayDatabase database;
    ASSERT_EQ(Init(Dir("bbs"), database.ConnectionText()).status, 0);
    for (const char* table : {"messages", "level_changes"}) {
        SCOPED_TRACE(table);
        PgHeldConnection holder(database.ConnectionText());
        holder.Execute("BEGIN");
        holder.Execute(std::string("LOCK TABLE ") + table);
        const ProgramResult run = Run(Dir("bbs"), "Dot Steady", 1, {"TOLVANE_TEST_LOCK_WAIT_MS=2000"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("is busy"), std::string::npos) << run.err;
        holder.Execute("ROLLBACK");
    }
}

TEST_F(PostgresTest, LockHeldByAnotherConnectionIsSaidAtOnceThenWaitedForWithinItsLimit) {
    ThrowawayDatabase database;
    ASSERT_EQ(Init(Dir("bbs"), database.ConnectionText()).status, 0);
    const std::string shown = database.ConnectionText();
    const std::vector<std::string> shortLimit = {"TOLVANE_TEST_LOCK_WAIT_MS=2000"};
    const std::vector<std::string> runArgs = {"run", Dir("bbs").string(), "--user", kSam, "--screen", "plain"};
    auto sam = [&](const char* column) {
        return PgInteger(database.ConnectionText(),
                         std::string("SELECT ") + column + " FROM users WHERE name = 'Sam Sample'");
    };
    const std::string busy = "tolvane: " + shown +
                             " is busy (a lock another connection holds, or a slow server); waiting for it (up to ";
    {
        // Let go while the run waits: it goes on and saves.
        PgHeldConnection holder(database.ConnectionText());
        holder.Execute("BEGIN");
        holder.Execute("SELECT * FROM users WHERE name = 'Sam Sample' FOR UPDATE");
        RunningProgram run(runArgs);
        EXPECT_TRUE(run.WaitForError(busy + "30 s)\n", std::chrono::seconds(20)));
        holder.Execute("ROLLBACK");
        const ProgramResult result = run.Wait();
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err.find(busy), result.err.rfind(busy)) << "said more than once: " << result.err;
        EXPECT_EQ(sam("security_level"), 19);
    }
    PgSql(database.ConnectionText(), "UPDATE users SET security_level = 20, minutes_left = 45 WHERE name = 'Sam Sample'");
    const std::int64_t messages = PgInteger(database.ConnectionText(), "SELECT count(*) FROM messages");
    const struct {
        const char* lock;
        std::vector<std::string> args;
        const char* fails;  // how the one failure line begins
    } holds[] = {
        {"SELECT * FROM users WHERE name = 'Sam Sample' FOR UPDATE", runArgs,
         "tolvane: the run's result could not be saved: "},
        {"LOCK TABLE users", runArgs, "tolvane: "},
        {"LOCK TABLE users", {"audit", Dir("bbs").string()}, "tolvane: "},
    };
    for (const auto& hold : holds) {
        SCOPED_TRACE(std::string(hold.lock) + " / " + hold.args[0]);
        PgHeldConnection holder(database.ConnectionText());
        holder.Execute("BEGIN");
        holder.Execute(hold.lock);
        ChildSetup setup;
        setup.environment = shortLimit;
        const ProgramResult result = RunTolvaneWithin(std::chrono::seconds(20), hold.args, setup);
        EXPECT_EQ(result.status, 1);
        const std::vector<std::string> lines = Lines(result.err);
        ASSERT_EQ(lines.size(), 2u) << result.err;
        EXPECT_EQ(lines[0], busy + "2 s)");
        EXPECT_TRUE(lines[1].starts_with(hold.fails + shown +
                                         ": busy: another connection held a lock this one needs for 2 s, the most it "
                                         "waits (ERROR:  canceling statement due to lock timeout"))
            << lines[1];
        holder.Execute("ROLLBACK");
        EXPECT_EQ(sam("security_level"), 20);
        EXPECT_EQ(sam("minutes_left"), 45);
        EXPECT_EQ(PgInteger(database.ConnectionText(), "SELECT count(*) FROM messages"), messages);
    }
}

TEST_F(PostgresTest, ConfFileHoldingAPasswordThatOthersMayReadDrawsAWarning) {
    const TestRole role("exposed", std::string("PASSWORD '") + kPassword + "' IN ROLE tolvane_password_login");
    const ThrowawayDatabase database;
    role.Own(database);
    const std::string withPassword = std::string("host=") + SocketFolder() + " port=5432 dbname=" + database.Name() + " user=" +
                                     role.Name() + " password=" + kPassword;
    ASSERT_EQ(Init(Dir("bbs"), withPassword).status, 0);
    const fs::path conf = Dir("bbs") / "tolvane.conf";
    const std::string warning = conf.string() + " holds a password, yet others than its owner may read it (mode ";
    const std::string remedy = std::string("; chmod 600 ") + conf.string();
    const struct {
        mode_t mode;
        bool withPassword;
        bool warned;
    } cases[] = {{0644, true, true}, {0640, true, true}, {0600, true, false}, {0644, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.withPassword ? " with a password" : " without one"));
        WriteBytes(conf, std::string("database = ") + (c.withPassword ? withPassword : database.ConnectionText()) + "\n");
        ASSERT_EQ(::chmod(conf.c_str(), c.mode), 0);
        const ProgramResult run = Run(Dir("bbs"), "Dot Steady");
        EXPECT_EQ(run.status, 0) << run.err;
        const ProgramResult check = RunTolvane({"check", Dir("bbs").string()});
        EXPECT_EQ(check.status, 0) << check.out;
        if (c.warned) {
            EXPECT_NE(run.err.find("tolvane: warning: " + warning), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(remedy + "\n"), std::string::npos) << run.err;
            EXPECT_NE(check.out.find(conf.string() + ": warning: holds a password"), std::string::npos) << check.out;
            EXPECT_NE(check.out.find(remedy + "\n"), std::string::npos) << check.out;
        } else {
            EXPECT_EQ(run.err.find("holds a password"), std::string::npos) << run.err;
            EXPECT_EQ(check.out.find("holds a password"), std::string::npos) << check.out;
        }
        EXPECT_EQ(run.err.find(kPassword), std::string::npos);
        EXPECT_EQ(check.out.find(kPassword), std::string::npos);
    }
}

TEST_F(PostgresTest, CommitWhoseFateCannotBeLearnedIsReportedAsSuchAndRunsNoHook) {
    ThrowawayDatabase database;
    ASSERT_EQ(Init(Dir("bbs"), database.ConnectionText()).status, 0);
    const fs::path marker = Dir("hook-ran");
    WriteBytes(Dir("bbs") / "actions" / "RATIO_DW", std::string("#!/bin/sh\necho \"$@\" >> ") + marker.string() + "\n");
    ASSERT_EQ(::chmod((Dir("bbs") / "actions" / "RATIO_DW").c_str(), 0700), 0);

    CommitDroppingProxy proxy(fs::path(SocketFolder()) / ".s.PGSQL.5432", true);
    const std::string throughProxy = "host=127.0.0.1 port=" + std::to_string(proxy.Port()) + " user=tolvane dbname=" +
                                     database.Name() + " sslmode=disable gssencmode=disable";
    const ProgramResult result = Run(Dir("bbs"), kSam, 1, {"TOLVANE_DATABASE=" + throughProxy, kShortRetryBound});
    EXPECT_TRUE(proxy.Dropped());
    EXPECT_EQ(result.status, 1);
    ASSERT_EQ(Lines(result.err).size(), 1u) << result.err;
    EXPECT_TRUE(result.err.starts_with("tolvane: the run's result may or may not be saved: " + throughProxy +
                                       ": the connection was lost during the commit and the server could not be "
                                       "asked whether it took"))
        << result.err;
    // It did take, as the proxy let the server finish it.
    EXPECT_EQ(PgInteger(database.ConnectionText(), "SELECT security_level FROM users WHERE name = 'Sam Sample'"), 19);
    const std::string log = ReadBytes(Dir("bbs") / "logs" / "host.log");
    EXPECT_EQ(log.find("nothing of the run"), std::string::npos) << log;
    EXPECT_NE(log.find("tolvane: the run for Sam Sample may or may not be saved: "), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(marker)) << "a hook ran on a save not known to have taken";
}
