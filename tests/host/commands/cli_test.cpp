// End to end: the built `tolvane` program on temporary BBS directories made
// with `tolvane init`, then altered with SQL where a case needs it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "json_text.h"
#include "pg_support.h"
#include "text_shape.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tolvane::testing;
using namespace std::string_literals;

// The bytes a run puts after the template in a message body. 0xC4 is kept raw here: the trace
// gives that byte as the character of the same code (Ä), and `tolvane messages` gives it as the
// line character ─. The words between are the TEARLINE value of the TOLVANE.INI that init writes,
// so a new default there has to be made here too.
const std::string kTrailer = "\r\n\r\n \xC4\xC4\xC4 TOLVANE V3.00 ratio keeper \xC4\xC4\xC4";
const std::string kSam = "Sam Sample";

// The bytes a trace text stands for: each character is the byte of its code.
std::string TraceBytes(const std::string& utf8) {
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            bytes += static_cast<char>(lead);
        } else {
            // Two-byte UTF-8 back to one byte: two bits of the lead, then six of the byte after
            // it. Ä is C3 84, so (0xC3 & 3) << 6 is 0xC0, and with 0x04 from the second byte it
            // makes 0xC4. This holds up to U+00FF, the leads C2 and C3; a longer sequence would
            // lose bits, so the text has to come from a trace that writes bytes as characters.
            bytes += static_cast<char>(((lead & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            ++i;
        }
    }
    return bytes;
}

// Columns a UTF-8 line takes: one per character.
std::size_t Columns(const std::string& line) {
    std::size_t columns = 0;
    // Continuation bytes have the form 10xxxxxx and add nothing; the comparison's true or false
    // counts as 1 or 0. "─" is the three bytes E2 94 80 and adds 1, where size() would add 3.
    for (const char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return columns;
}

// For pieces longer than a char: the count-and-char constructor of std::string cannot repeat "─",
// which is three bytes in UTF-8. A count of 0 or less gives an empty string.
std::string Repeat(const std::string& piece, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += piece;
    return all;
}

enum class Backend { kSqlite, kPostgres };

// GoogleTest finds this overload through the argument's namespace when it prints a test parameter,
// so a failure names the backend in words.
void PrintTo(Backend backend, std::ostream* out) { *out << (backend == Backend::kSqlite ? "sqlite" : "postgres"); }

// A BBS directory made with `tolvane init`, its user base in bbs.db, or in a
// throwaway PostgreSQL database for the tests that run on every backend.
class CliTest : public ::testing::Test {
protected:
    // Asked in SetUp and not in a constructor: by then the whole object exists, so the override of
    // a derived fixture answers. In the constructor of CliTest the call would get this default.
    virtual Backend UserBaseKind() const { return Backend::kSqlite; }

    void SetUp() override {
        // The database has to exist before DatabaseArgs is asked below. While database_ is empty
        // that function returns nothing, and init would make a bbs.db instead.
        if (UserBaseKind() == Backend::kPostgres) {
            TOLVANE_REQUIRE_TEST_SERVER();
            database_.emplace();
        }
        // mkdtemp replaces the six X in place, so the pattern must be a string of our own that can
        // be written to, and base_ is taken from it after the call.
        std::string pattern = (fs::temp_directory_path() / "tolvane-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        // The BBS is one level below the temporary directory. init then makes the directory
        // itself, and a test has room beside it for its trace, its FIFO or a second BBS that
        // TearDown clears as well.
        bbs_ = base_ / "bbs";
        std::vector<std::string> init = {"init", bbs_.string()};
        for (const std::string& arg : DatabaseArgs()) init.push_back(arg);
        const ProgramResult made = RunTolvane(init);
        ASSERT_EQ(made.status, 0) << made.err;
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp stopped at a failed assertion, so base_ may
        // still be empty here.
        if (!base_.empty()) fs::remove_all(base_);
    }

    fs::path Db() const { return bbs_ / "bbs.db"; }
    fs::path Trace() const { return base_ / "trace.jsonl"; }
    bool OnPostgres() const { return database_.has_value(); }

    // What init and demo are given to use the test's database.
    std::vector<std::string> DatabaseArgs() const {
        // An empty list leaves init and demo to their default, a bbs.db in the BBS directory.
        // Callers append the result to their arguments, so they need no case of their own for the
        // backend.
        if (!database_) return {};
        return {"--database", database_->ConnectionText()};
    }

    // SQL on the user base, whichever holds it.
    void Exec(const std::string& statements) {
        // Goes by database_, not by the test parameter, so the helpers also work in a plain
        // CliTest. Several statements may be given at once, separated by semicolons.
        if (database_) PgSql(database_->ConnectionText(), statements);
        else Sql(Db(), statements);
    }
    std::int64_t QueryInteger(const std::string& query) {
        return database_ ? PgInteger(database_->ConnectionText(), query) : SqlInteger(Db(), query);
    }
    std::string QueryText(const std::string& query) {
        return database_ ? PgText(database_->ConnectionText(), query) : SqlText(Db(), query);
    }
    // A statement that differs between the two kinds of database.
    void ExecEither(const std::string& sqlite, const std::string& postgres) { Exec(database_ ? postgres : sqlite); }

    // The whole user base, to show that nothing was written: bbs.db byte for
    // byte, or every row of every table.
    std::string Snapshot() {
        // Comparing the file's bytes also catches a write that leaves the rows as they were, such
        // as an update of a column to its own value inside a committed transaction.
        if (!database_) return ReadBytes(Db());
        std::string rows;
        // A PostgreSQL table has no order of its own, so the rows are sorted by their text;
        // without that, two snapshots of the same rows could differ. string_agg over no rows is
        // null, which coalesce turns into an empty string, so an emptied table can be compared
        // too.
        for (const char* table : {"users", "limits", "messages"})
            rows += QueryText(std::string("SELECT coalesce(string_agg(t::text, E'\\n' ORDER BY t::text), '') FROM ") +
                              table + " t") +
                    "\n";
        return rows;
    }

    ProgramResult Run(const std::string& user, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"run", bbs_.string(), "--user", user};
        // The tests get the plain screen unless they name one. The pair goes in front of the extra
        // arguments because a test may pass "--" among them, and after that it would be read as
        // words and not as an option. The search knows the spelling "--screen" with a separate
        // value; "--screen=raw" would not be found, and the run would be given both. Run(kSam,
        // {"--node", "7"}) becomes run, the directory, --user, Sam Sample, --screen, plain,
        // --node, 7.
        if (std::find(extra.begin(), extra.end(), "--screen") == extra.end()) extra.insert(extra.begin(), {"--screen", "plain"});
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTolvane(args);
    }

    std::vector<json> ReadTrace() const {
        std::vector<json> events;
        // A trace is JSON Lines, one event to a line, so the vector keeps the order in which the
        // operations took place. Tests that look for a sequence rely on that.
        for (const std::string& line : Lines(ReadBytes(Trace()))) events.push_back(ParseJson(line));
        return events;
    }

    std::int64_t Level(const std::string& user) {
        // The name is pasted into the statement between single quotes, so it must not hold one
        // itself. Give it as it is stored, not as a test typed it for --user.
        return QueryInteger("SELECT security_level FROM users WHERE name = '" + user + "'");
    }
    std::int64_t Minutes(const std::string& user) {
        return QueryInteger("SELECT minutes_left FROM users WHERE name = '" + user + "'");
    }
    // The template's bytes as they now are on disk, so an expected body follows whatever text init
    // writes and no copy of it is kept in the tests.
    std::string Template(const char* name) const { return ReadBytes(bbs_ / "system" / name); }

    // Holds a value only in a PostgreSQL test, and that is what the helpers above go by.
    // GoogleTest builds a new fixture for each test, so no test sees rows another one left; the
    // member goes after TearDown has removed the directory.
    std::optional<ThrowawayDatabase> database_;
    fs::path base_;
    fs::path bbs_;
};

// The tests of what every command does, run on each kind of user base.
class EveryBackend : public CliTest, public ::testing::WithParamInterface<Backend> {
protected:
    Backend UserBaseKind() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(UserBase, EveryBackend, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             // The returned word becomes the end of the test's name, as in
                             // UserBase/EveryBackend.NoTearLineConfigured/postgres, which makes
                             // one backend easy to filter for. GoogleTest accepts only letters,
                             // digits and underscores here, and the names must differ.
                             return info.param == Backend::kSqlite ? "sqlite" : "postgres";
                         });

// The names in a callers page of `tolvane serve`, in their order.
std::vector<std::string> ListedNames(const std::string& page) {
    std::vector<std::string> names;
    // The mark ends with the attribute's opening quote, so a name starts right after it and runs
    // to the next quote. The text is taken as the page has it, with no HTML entities undone: names
    // that a test looks for must need no escaping. A page without rows gives an empty list.
    const std::string mark = "<tr data-name=\"";
    for (std::size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at + 1)) {
        const std::size_t start = at + mark.size();
        names.push_back(page.substr(start, page.find('"', start) - start));
    }
    return names;
}

TEST_P(EveryBackend, ServeListsCallersInNameOrderAndFindsThemByTheStartOfTheirName) {
    // The example callers go first, so that the pages hold nothing but the rows added here. Alf's
    // level 99999 is above 65535, the top of its field, which makes his the one row a run would
    // refuse; the other rows differ in case, in their first letters or in a % sign.
    Exec("DELETE FROM users");
    Exec("INSERT INTO users(name, security_level, num_downloads, kb_downloaded, num_uploads, kb_uploaded, "
         "minutes_left) VALUES ('alice', 20, 1, 10, 1, 10, 30), ('Bob', 20, 1, 10, 1, 10, 30), "
         "('ALBERT', 20, 1, 10, 1, 10, 30), ('zed', 19, 0, 0, 0, 0, 30), ('Alf', 99999, 0, 0, 0, 0, 30), "
         "('al%x', 20, 0, 0, 0, 0, 30)");
    // Names alike but for case, stored out of their bytes' order: one order
    // for them on every page, either way round.
    Exec("INSERT INTO users(name, security_level) VALUES ('erik ek', 20), ('Erik Ek', 20), ('ERIK EK', 20)");
    const int port = FreePort();
    ASSERT_GT(port, 0);
    RunningProgram server({"serve", bbs_.string(), "--listen", "127.0.0.1:" + std::to_string(port)},
                          ServerChild());
    // The line is printed once the server is up. A request sent before it could find the port
    // still closed and fail for no reason of the page's own.
    ASSERT_TRUE(server.WaitForError("tolvane: serving"));
    httplib::Client client("127.0.0.1", port);
    const auto names = [&](const std::string& path) {
        const httplib::Result page = client.Get(path);
        EXPECT_TRUE(page && page->status == 200) << path;
        // EXPECT_TRUE does not end the test, so a request that got no answer comes this far; the
        // test of page keeps its body from being read then.
        std::vector<std::string> listed = page ? ListedNames(page->body) : std::vector<std::string>{};
        // Where punctuation sorts depends on the database's collation.
        std::erase(listed, "al%x");
        return listed;
    };
    // Letters are compared without case first: ALBERT, Alf, alice, for b < f < i in the third
    // letter. Names equal that way fall back to their bytes, and capitals come first there ('E' is
    // 0x45, 'e' is 0x65), which puts ERIK EK before Erik Ek before erik ek although they were
    // inserted the other way about.
    const std::vector<std::string> inOrder = {"ALBERT", "Alf", "alice", "Bob", "ERIK EK", "Erik Ek", "erik ek", "zed"};
    EXPECT_EQ(names("/callers"), inOrder);
    EXPECT_EQ(names("/callers?name=aL"), (std::vector<std::string>{"ALBERT", "Alf", "alice"}));
    EXPECT_EQ(names("/callers?name=b"), std::vector<std::string>{"Bob"});
    EXPECT_TRUE(names("/callers?name=x").empty());
    // %25 is a percent sign in a URL, so the server is asked for names that begin with "al%".
    // Taken as an SQL pattern that would also give ALBERT, Alf and alice. ListedNames is called
    // directly because the lambda above drops al%x from what it returns.
    const httplib::Result literal = client.Get("/callers?name=al%25");
    ASSERT_TRUE(literal);
    EXPECT_EQ(ListedNames(literal->body), std::vector<std::string>{"al%x"}) << "a % in a name is no wildcard";
    // The same order from the whole-base read; a row a run would refuse is listed as one.
    std::vector<std::string> reversed(inOrder.rbegin(), inOrder.rend());
    // The exact reverse, the three spellings of Erik Ek included: descending order has to turn the
    // tie-break round as well, not the main comparison alone.
    EXPECT_EQ(names("/callers?sort=name&order=desc"), reversed);
    EXPECT_EQ(names("/callers?name=erik"), (std::vector<std::string>{"ERIK EK", "Erik Ek", "erik ek"}));
    // All three have level 20, so the column asked for decides nothing and the order seen here is
    // the tie-break alone.
    EXPECT_EQ(names("/callers?sort=level&name=erik"), (std::vector<std::string>{"ERIK EK", "Erik Ek", "erik ek"}))
        << "callers alike in a column, by name";
    const httplib::Result refused = client.Get("/callers?outcome=refused");
    ASSERT_TRUE(refused);
    EXPECT_EQ(ListedNames(refused->body), std::vector<std::string>{"Alf"});
    server.Kill();
    server.Wait();
}

TEST_P(EveryBackend, ExampleCallerInRawModeGivesTheModulesBytes) {
    const ProgramResult run = Run(kSam, {"--screen", "raw", "--trace", Trace().string()});
    ASSERT_EQ(run.status, 0) << run.err;

    std::string printed;
    // The expected output is rebuilt from the trace of the same run: Print texts turned back into
    // bytes and PutChar codes, in their order. The test therefore needs no stored copy of the
    // screen, and one byte added, lost or translated between the module and stdout makes the two
    // strings differ.
    for (const json& event : ReadTrace()) {
        if (event["op"] == "Print") printed += TraceBytes(event["text"].get<std::string>());
        if (event["op"] == "PutChar") printed += static_cast<char>(event["char"].get<int>());
    }
    EXPECT_EQ(run.out, printed) << "raw mode adds, drops or translates bytes";
    EXPECT_EQ(run.out.front(), '\x0C');
    EXPECT_EQ(run.out.back(), '\x0C');
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    // Rows with their control bytes left in, which raw mode must not act on or remove. The first
    // element is a std::string, so the others need the s suffix for the list to have one type. One
    // literal is split after \x06 because the A that follows is a hexadecimal digit and would be
    // read as part of the escape.
    for (const std::string& row : {
             "\x04\xDA" + std::string(77, '\xC4') + "\xBF\n",
             "\xB3     \x02Your Downloads Are  \x07 :  1500 \x02Kbyte    Your Uploads Are \x07:   200 \x02Kbyte    \x04\xB3 "s,
             "\xB3     \x06You Have To Upload   \x07:    80 \x02Kbyte    \x06"
             "And A Total Of   \x07:     2\x03 Files    \x04\xB3 "s,
         })
        EXPECT_NE(run.out.find(row), std::string::npos) << "missing row: " << row;
}

TEST_P(EveryBackend, SavesTheLevelAndMinutesOfEachKindOfRun) {
    const struct {
        const char* caller;
        std::int64_t level, minutes;
        const char* subject;  // nullptr: no message
    } cases[] = {
        {"Ann Upload", 20, 40, "You restored your Ratio"},  // raise
        {"Sam Sample", 19, 45 + 17, "You exceeded your Ratio"},  // lowering with AdjustMinutes
        {"Cleo Kbytes", 39, 150, "You exceeded your Ratio"},  // lowering without
        {"Dot Steady", 10, 30, nullptr},  // no change
        {"Sid Sysop", 100, 240, nullptr},  // the run ends early
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        // Taken anew for each caller, since the runs before it in this loop have already added
        // messages and changed rows.
        const std::int64_t messagesBefore = QueryInteger("SELECT count(*) FROM messages");
        const std::string dbBefore = Snapshot();
        const ProgramResult run = Run(c.caller);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Level(c.caller), c.level);
        EXPECT_EQ(Minutes(c.caller), c.minutes);
        if (c.subject) {
            // The newest message comes first, so the row read is the one this run posted and not
            // that of an earlier caller.
            EXPECT_EQ(QueryText("SELECT subject FROM messages ORDER BY id DESC"), c.subject);
            EXPECT_EQ(QueryText("SELECT recipient FROM messages ORDER BY id DESC"), c.caller);
        } else {
            EXPECT_EQ(QueryInteger("SELECT count(*) FROM messages"), messagesBefore);
            EXPECT_EQ(Snapshot(), dbBefore) << "a run that changed nothing wrote to bbs.db";
        }
    }
}

TEST_P(EveryBackend, MinutesFollowTheModulesAdjustments) {
    // Which minutes the module weighs after a Kbyte-kept lowering is its own
    // affair; what the host saves must be what the module asked for.
    const ProgramResult run = Run("Ben Files", {"--trace", Trace().string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The sum of what the module asked for, read from the run's own trace. Ben starts with 100
    // minutes, so the saved value is checked without this test having to know which limits row the
    // module went by.
    std::int64_t adjusted = 0;
    for (const json& event : ReadTrace())
        if (event["op"] == "AdjustMinutes") adjusted += event["minutes"].get<int>();
    EXPECT_EQ(Level("Ben Files"), 29);
    EXPECT_EQ(Minutes("Ben Files"), 100 + adjusted);
}

TEST_P(EveryBackend, MinutesStopAtTheTopOfTheirField) {
    // Sam is lowered from level 20; the row after level 20's allows 32767
    // minutes, so the module adds 32767 - 30000 + 2, which passes the top.
    Exec("UPDATE users SET minutes_left = 30000 WHERE name = 'Sam Sample'");
    Exec("UPDATE limits SET time_limit = 32767 WHERE position = 4");
    ASSERT_EQ(Run(kSam).status, 0);
    EXPECT_EQ(Level(kSam), 19);
    EXPECT_EQ(Minutes(kSam), 32767);
}

TEST_P(EveryBackend, MessageHoldsTemplateAndTearLineAndLeavesNoBody) {
    ASSERT_EQ(Run(kSam).status, 0);
    // The first run of the test posts message 1, whose body must be the template and the trailer
    // byte for byte, with nothing between them.
    EXPECT_EQ(QueryText("SELECT body FROM messages WHERE id = 1"), Template("ratio.dwn") + kTrailer);
    EXPECT_EQ(QueryText("SELECT sender || '|' || recipient || '|' || area || '|' || flags FROM messages"),
              "TOLVANE|Sam Sample|1|1");
    EXPECT_TRUE(MatchesShape(QueryText("SELECT posted_at FROM messages"), "####-##-##T##:##:##Z"));
    // The body is put together in a file in the node's own folder under msgtmp. It must be gone
    // once the message is posted, or the next body on this node could begin with the old one.
    EXPECT_FALSE(fs::exists(bbs_ / "msgtmp" / "1" / "MSGTMP"));

    // A missing template: the trailer alone, and nothing of the last body.
    fs::remove(bbs_ / "system" / "ratio.up");
    ASSERT_EQ(Run("Ann Upload").status, 0);
    EXPECT_EQ(QueryText("SELECT body FROM messages WHERE id = 2"), kTrailer);
}

TEST_P(EveryBackend, NoTearLineConfigured) {
    const fs::path ini = bbs_ / "pex" / "TOLVANE.INI";
    std::string settings = ReadBytes(ini);
    const auto tearLine = settings.find("TEARLINE");
    ASSERT_NE(tearLine, std::string::npos);
    // The semicolon turns the setting into a comment of the INI file. The rest of the file stays
    // as init wrote it, so the missing key is the one difference from a normal run.
    settings.insert(tearLine, "; ");
    WriteBytes(ini, settings);
    ASSERT_EQ(Run(kSam, {"--trace", Trace().string()}).status, 0);
    EXPECT_EQ(QueryText("SELECT body FROM messages"), Template("ratio.dwn"));
    // JSON objects are equal when all their fields are, so this also shows that a setting not
    // found is traced without a "value" field.
    const json notFound = {{"op", "ReadSetting"}, {"key", "TEARLINE"}, {"size", 60}, {"found", false}};
    const auto events = ReadTrace();
    EXPECT_NE(std::find(events.begin(), events.end(), notFound), events.end());
}

TEST_P(EveryBackend, MissingIniShowsTheErrorScreenAndChangesNothing) {
    fs::remove(bbs_ / "pex" / "TOLVANE.INI");
    const std::string dbBefore = Snapshot();
    const ProgramResult run = Run(kSam);
    // Status 3 sets this case apart from 1, a run that could not be done, and 2, a wrong command
    // line. The module did run and did show its screen, which is why stdout is not empty here as
    // it is for those.
    EXPECT_EQ(run.status, 3) << "a board without its TOLVANE.INI is not a normal run\n" << run.err;
    EXPECT_NE(run.out.find(" ERROR: TOLVANE.INI COULD NOT BE LOCATED"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("AND MAKE SURE IT IS IN THE PEX DIRECTORY."), std::string::npos);
    EXPECT_EQ(run.out.find("Your Downloads"), std::string::npos);
    EXPECT_EQ(Snapshot(), dbBefore);
    // The note is 19 characters and a closing zero byte. The length has to be given: the
    // std::string constructor that takes a C string alone would stop at the zero, and the
    // comparison would then miss it.
    EXPECT_EQ(ReadBytes(bbs_ / "system" / "USERDOES.1"), std::string("Using Tolvane V3.00\0", 20));

    const ProgramResult dry = Run(kSam, {"--dry-run"});
    EXPECT_EQ(dry.status, 3) << dry.err;
    EXPECT_EQ(dry.out, run.out) << "the caller's screen is the module's, whatever the status";
}

TEST_F(CliTest, ActivityNoteHoldsTheNewNoteAloneWhateverWasThere) {
    // The note's 19 characters and its zero byte, 20 in all, counted by hand because a zero ends a
    // plain C string.
    const std::string note("Using Tolvane V3.00\0", 20);
    const struct {
        const char* what;
        std::string old;
    } cases[] = {
        {"a longer file", std::string(100, 'x')},
        {"a file one byte longer", note + "!"},
        {"the same note", note},
        {"a shorter file", "abc"},
        {"an empty file", ""},
    };
    const fs::path activity = bbs_ / "system" / "USERDOES.1";
    // Old content of several lengths: if the file were written over without being cut to length,
    // the tail of the longer ones would show after the note. The file that is one byte longer
    // catches a cut that is off by one. Dot Steady's run changes neither level nor minutes, so
    // each pass starts from the same user base.
    for (const auto& c : cases) {
        WriteBytes(activity, c.old);
        const ProgramResult run = Run("Dot Steady");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadBytes(activity), note) << c.what;
    }
}

TEST_P(EveryBackend, WritesOneLogLinePerLevelChange) {
    ASSERT_EQ(Run(kSam, {"--node", "7"}).status, 0);
    const std::vector<std::string> lines = Lines(ReadBytes(bbs_ / "logs" / "host.log"));
    ASSERT_EQ(lines.size(), 1u);
    // A # stands for one digit and the rest for itself, so the line is checked whole without
    // knowing the time. Node 7 is used, not the default 1, to show that the option reaches both
    // the log line and the name of the activity file.
    EXPECT_TRUE(MatchesShape(lines[0], "####-##-## ##:##:## node 7: TOLVANE: Sam Sample Degraded to sec.level 19"))
        << lines[0];
    EXPECT_TRUE(fs::exists(bbs_ / "system" / "USERDOES.7"));
}

TEST_P(EveryBackend, ListingsRefuseRowsOutsideTheirFieldsNamingTheRow) {
    // This run gives both listings their row 1, which the statements below then damage.
    ASSERT_EQ(Run(kSam).status, 0);
    const struct {
        const char* command;
        const char* change;  // SQL that puts a value outside its field
        const char* refusal;
    } cases[] = {
        {"history", "UPDATE level_changes SET node = 70000", "level_changes row 1: node is 70000, outside 0..65535"},
        {"history", "UPDATE level_changes SET old_level = 65557",
         "level_changes row 1: old_level is 65557, outside 0..65535"},
        {"history", "UPDATE level_changes SET minutes_after = 40000",
         "level_changes row 1: minutes_after is 40000, outside -32768..32767"},
        {"history", "UPDATE level_changes SET kb_uploaded = -1",
         "level_changes row 1: kb_uploaded is -1, outside 0..4294967295"},
        {"messages", "UPDATE messages SET area = 70000", "messages row 1: area is 70000, outside 0..65535"},
        {"messages", "UPDATE messages SET flags = 256", "messages row 1: flags is 256, outside 0..255"},
    };
    // Puts back the columns the cases touch, to the values Sam's run saved. It is executed before
    // each case, so that exactly one value is wrong at a time and the refusal can name no other.
    const std::string saved = "UPDATE level_changes SET node = 1, old_level = 20, minutes_after = 62, kb_uploaded = 200;"
                              "UPDATE messages SET area = 1, flags = 1";
    for (const auto& c : cases) {
        Exec(saved);
        Exec(c.change);
        // Both commands know table, csv and json; text is a format of messages alone. All of them
        // are tried, because the check has to come before any format starts to write: stdout must
        // be empty, not a listing that breaks off.
        const std::vector<std::string> formats =
            std::string(c.command) == "history" ? std::vector<std::string>{"table", "csv", "json"}
                                                : std::vector<std::string>{"text", "table", "csv", "json"};
        for (const std::string& format : formats) {
            SCOPED_TRACE(std::string(c.change) + ", --format " + format);
            const ProgramResult listed = RunTolvane({c.command, bbs_.string(), "--format", format});
            EXPECT_EQ(listed.status, 1) << listed.out;
            EXPECT_TRUE(listed.out.empty()) << listed.out;
            ASSERT_EQ(Lines(listed.err).size(), 1u) << listed.err;
            EXPECT_NE(listed.err.find(c.refusal), std::string::npos) << listed.err;
        }
    }
    Exec(saved);
    EXPECT_EQ(RunTolvane({"history", bbs_.string()}).status, 0) << "the values as saved list again";
    EXPECT_EQ(RunTolvane({"messages", bbs_.string()}).status, 0);
}

// A run of Sam on `node`, held at the Enter wait that ends the statistics
// box on the bbs screen: after it read the row and wrote its activity note,
// before it saves. Its input is a FIFO that stays open, and empty, until
// Release.
class HeldCallerRun {
public:
    // The old activity note is removed before the program starts, for WaitUntilRunning takes the
    // file's existence as the sign that this run's module is going. A note left by an earlier run
    // on the same node would make it return at once.
    HeldCallerRun(const fs::path& dir, const fs::path& fifo, int node) : activity_(dir / "system" / ("USERDOES." + std::to_string(node))) {
        fs::remove(activity_);
        ::mkfifo(fifo.c_str(), 0600);
        // The write end is open before the child starts, so the child neither waits to open its
        // input nor meets an end of file there. O_CLOEXEC keeps the child from inheriting this
        // descriptor: with a writer of its own, it would never see the end of input that Release
        // gives it.
        writer_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // does not wait for a reader
        program_.emplace(std::vector<std::string>{"run", dir.string(), "--user", kSam, "--node", std::to_string(node),
                                                  "--screen", "bbs"},
                         std::vector<std::string>{}, fifo);
    }
    ~HeldCallerRun() {
        // For a test that stops at a failed assertion before Release. The destructor's body runs
        // before the members are destroyed, so the held program already has its end of input when
        // program_ goes.
        if (writer_ >= 0) ::close(writer_);
    }
    // A copy would hold the same descriptor and close it a second time, perhaps after the number
    // had been given to another file.
    HeldCallerRun(const HeldCallerRun&) = delete;
    HeldCallerRun& operator=(const HeldCallerRun&) = delete;

    // Waits until the module runs, which it does once the host has read the row.
    bool WaitUntilRunning() {
        return WaitUntil([&] { return fs::exists(activity_); }, "the held run's module has started");
    }
    // Closing the last write end gives the program an end of file where it waits for Enter, so it
    // goes on to save and ends. The descriptor is then marked as closed for the destructor's sake.
    // Call it once, since Wait collects the program's result.
    ProgramResult Release() {
        ::close(writer_);
        writer_ = -1;
        return program_->Wait();
    }

private:
    fs::path activity_;
    int writer_ = -1;
    std::optional<RunningProgram> program_;
};

TEST_P(EveryBackend, ACallerInARunOnOneNodeIsRefusedOnAnotherWithNothingChanged) {
    HeldCallerRun held(bbs_, base_ / "input.fifo", 3);
    ASSERT_TRUE(held.WaitUntilRunning());
    // Taken while the first run is held: it has saved nothing yet, and the refused second run must
    // add nothing to that.
    const std::string before = Snapshot();
    // The name is typed in capitals to show that the claim is on the caller's row and not on the
    // text given, and that the refusal shows the stored spelling. With a node wait of 0 the second
    // run does not wait for the first one to end, which it could not do while the test holds it.
    const ProgramResult second = Run("SAM SAMPLE", {"--node", "4", "--node-wait", "0"});
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_EQ(second.err, "tolvane: caller Sam Sample is in a run on node 3\n") << "the name as stored, no place";
    EXPECT_TRUE(second.out.empty()) << "the module ran";
    EXPECT_EQ(Snapshot(), before);
    const ProgramResult first = held.Release();
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(QueryInteger("SELECT security_level FROM users WHERE name = 'Sam Sample'"), 19);
    EXPECT_EQ(QueryInteger("SELECT minutes_left FROM users WHERE name = 'Sam Sample'"), 62);
    // The same node and the same wait of 0 that were refused above now succeed, so the first run's
    // claim went with it.
    EXPECT_EQ(Run(kSam, {"--node", "4", "--node-wait", "0"}).status, 0) << "the caller is free once the run ends";
}

TEST_P(EveryBackend, PairsOfRunsOfOneCallerStartedTogetherLowerItOnce) {
    constexpr int kPairs = 5;
    for (int pair = 0; pair < kPairs; ++pair) {
        SCOPED_TRACE("pair " + std::to_string(pair + 1));
        // Back to the values a run lowers from; otherwise the second pair would find Sam at level
        // 19 and have nothing to do.
        Exec("UPDATE users SET security_level = 20, minutes_left = 45 WHERE name = 'Sam Sample'");
        std::vector<RunningProgram> runs;
        for (const char* node : {"1", "2"})
            runs.emplace_back(std::vector<std::string>{"run", bbs_.string(), "--user", kSam, "--node", node,
                                                       "--screen", "plain", "--no-pause"});
        // Both must succeed: they take turns, and whichever comes second reads the row as the
        // first saved it, level 19 with 62 minutes, and changes nothing. Had both read level 20,
        // there would be two history rows for the pair or minutes added twice. Five pairs give the
        // race several chances to show.
        for (RunningProgram& run : runs) {
            const ProgramResult result = run.Wait();
            EXPECT_EQ(result.status, 0) << result.err;
        }
        EXPECT_EQ(QueryInteger("SELECT count(*) FROM level_changes"), pair + 1) << "one history row a pair";
        EXPECT_EQ(QueryInteger("SELECT security_level FROM users WHERE name = 'Sam Sample'"), 19);
        EXPECT_EQ(QueryInteger("SELECT minutes_left FROM users WHERE name = 'Sam Sample'"), 62);
    }
    // Each of the five history rows must tell the whole step from 20 and 45 to 19 and 62, so that
    // none was written from a half-changed row.
    EXPECT_EQ(QueryInteger("SELECT count(*) FROM level_changes WHERE old_level = 20 AND new_level = 19 AND "
                           "minutes_before = 45 AND minutes_after = 62"),
              kPairs);
    EXPECT_EQ(QueryInteger("SELECT count(*) FROM messages"), kPairs);
}

TEST_P(EveryBackend, ARowChangedDuringARunIsNotSavedOver) {
    HeldCallerRun held(bbs_, base_ / "input.fifo", 5);
    ASSERT_TRUE(held.WaitUntilRunning());
    // The change falls between the run's read and its save, which is what the held run is for.
    // Only the minutes differ, 50 in place of 45, and that has to be enough for the save to be
    // refused.
    Exec("UPDATE users SET minutes_left = 50 WHERE name = 'Sam Sample'");
    const ProgramResult run = held.Release();
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("the run's result could not be saved: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the users row \"Sam Sample\" changed during the run: it no longer holds what the run "
                           "read (level 20, 45 minutes left)\n"),
              std::string::npos)
        << run.err;
    // The level is still 20 and the 50 minutes set from outside are still there. The message and
    // the history row belong to the same save, so they must be missing as well.
    EXPECT_EQ(QueryInteger("SELECT security_level FROM users WHERE name = 'Sam Sample'"), 20);
    EXPECT_EQ(QueryInteger("SELECT minutes_left FROM users WHERE name = 'Sam Sample'"), 50);
    EXPECT_EQ(QueryInteger("SELECT count(*) FROM messages"), 0);
    EXPECT_EQ(QueryInteger("SELECT count(*) FROM level_changes"), 0);
}

TEST_P(EveryBackend, NameWithPercentAndLineFeedStaysOneName) {
    // The percent signs would show if the name were ever used as a format string, and the line
    // feed would split the log line in two. The stored name and the message's recipient must keep
    // both exactly.
    const std::string name = "100%s\nX%d";
    const std::string lineFeed = OnPostgres() ? "chr(10)" : "char(10)";
    Exec("UPDATE users SET name = '100%s' || " + lineFeed + " || 'X%d' WHERE name = 'Sam Sample'");
    const ProgramResult run = Run(name);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string log = ReadBytes(bbs_ / "logs" / "host.log");
    // One line feed in the log, the one that ends the line: the name's own is written as the four
    // characters \x0A.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("node 1: TOLVANE: 100%s\\x0AX%d Degraded to sec.level 19\n"), std::string::npos) << log;
    EXPECT_EQ(QueryText("SELECT recipient FROM messages"), name);
    EXPECT_EQ(QueryInteger("SELECT security_level FROM users WHERE name = '100%s' || " + lineFeed + " || 'X%d'"), 19);
    EXPECT_EQ(run.err.find(name), std::string::npos) << "the summary shows the line feed raw";
}

// One statement that puts a value outside its field, with a word that must be in the refusal. The
// test member ends up in the name of the test, so it must be unique in the table and made of
// letters, digits and underscores.
struct OutOfRange {
    const char* test;
    const char* change;
    const char* named;  // what the error line names
};

struct OutOfRangeCase {
    Backend backend;
    OutOfRange range;
};

// Shows the SQL statement when a case fails. Without it GoogleTest would print the struct as raw
// bytes, which are mostly pointers.
void PrintTo(const OutOfRangeCase& c, std::ostream* out) { *out << c.range.change; }

class OutOfRangeTest : public CliTest, public ::testing::WithParamInterface<OutOfRangeCase> {
protected:
    Backend UserBaseKind() const override { return GetParam().backend; }
};

TEST_P(OutOfRangeTest, IsRefusedWithNothingChanged) {
    Exec(GetParam().range.change);
    const std::string dbBefore = Snapshot();
    const ProgramResult run = Run(kSam);
    EXPECT_NE(run.status, 0);
    ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find(GetParam().range.named), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << "the module ran";
    EXPECT_EQ(Snapshot(), dbBefore);
    // No activity note and no output: the rows are checked before the module is started, not when
    // a result is saved.
    EXPECT_FALSE(fs::exists(bbs_ / "system" / "USERDOES.1"));
}

// Each case on each backend, but text in a number: a PostgreSQL integer
// column cannot hold it.
std::vector<OutOfRangeCase> OutOfRangeCases() {
    // Most of the values lie just past an edge: 4294967296 is 2^32, 65536 is 2^16, 32768 and
    // -32769 are one beyond a signed 16-bit field and 256 is one beyond a byte. Several limits
    // rows are damaged in turn, not just those next to Sam's level, so the table has to be checked
    // as a whole. Text in a number is possible because SQLite lets an integer column hold it.
    const OutOfRange ranges[] = {
        {"NegativeCounter", "UPDATE users SET num_downloads = -1 WHERE name = 'Sam Sample'", "num_downloads is -1"},
        {"CounterAboveField", "UPDATE users SET kb_uploaded = 4294967296 WHERE name = 'Sam Sample'", "kb_uploaded"},
        {"LevelAboveField", "UPDATE users SET security_level = 65536 WHERE name = 'Sam Sample'", "security_level"},
        {"MinutesAboveField", "UPDATE users SET minutes_left = 32768 WHERE name = 'Sam Sample'", "minutes_left"},
        {"MinutesBelowField", "UPDATE users SET minutes_left = -32769 WHERE name = 'Sam Sample'", "minutes_left"},
        {"TextInANumber", "UPDATE users SET kb_downloaded = 'lots' WHERE name = 'Sam Sample'", "not an integer"},
        {"NegativeLimitLevel", "UPDATE limits SET level = -1 WHERE position = 9", "level"},
        {"TimeLimitAboveField", "UPDATE limits SET time_limit = 40000 WHERE position = 1", "time_limit"},
        {"FreeKbAboveField", "UPDATE limits SET free_download_kb = 65536 WHERE position = 4", "free_download_kb"},
        {"RatioAboveField", "UPDATE limits SET ratio_percent = 256 WHERE position = 10", "ratio_percent"},
    };
    std::vector<OutOfRangeCase> cases;
    // Ten cases on SQLite and nine on PostgreSQL make 19 tests. The case to leave out is known by
    // its name, so renaming TextInANumber means changing it here too; the std::string makes the
    // comparison one of text and not of pointers. The structs hold pointers to string literals,
    // which outlive this function.
    for (const Backend backend : {Backend::kSqlite, Backend::kPostgres})
        for (const OutOfRange& range : ranges)
            if (backend == Backend::kSqlite || std::string(range.test) != "TextInANumber")
                cases.push_back({backend, range});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Fields, OutOfRangeTest, ::testing::ValuesIn(OutOfRangeCases()),
                         [](const ::testing::TestParamInfo<OutOfRangeCase>& info) {
                             // Gives names such as NegativeCounter_sqlite. The backend has to be
                             // part of them, because the same range is used twice and GoogleTest
                             // wants no name twice.
                             return std::string(info.param.range.test) +
                                    (info.param.backend == Backend::kSqlite ? "_sqlite" : "_postgres");
                         });

TEST_P(EveryBackend, AcceptsTheEdgesOfEachField) {
    // The counterpart of the cases above: the last value still allowed in each field, for the user
    // and for an added limits row at position 11. A range check that is off by one would refuse
    // one of these. The run has to succeed; what the module makes of such numbers is not asked.
    Exec("UPDATE users SET num_downloads = 4294967295, kb_downloaded = 4294967295, num_uploads = 0, "
              "kb_uploaded = 4294967295, minutes_left = -32768, security_level = 65535 WHERE name = 'Sam Sample';"
              "INSERT INTO limits VALUES(11, 65535, -32768, 65535, 255)");
    const ProgramResult run = Run(kSam);
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST_P(EveryBackend, RunsOnTwoNodesAtOnceLoseNothing) {
    // Hold the user base locked against writes while both runs start: they
    // must wait, not fail.
    sqlite3* lock = nullptr;
    std::optional<PgHeldConnection> pgLock;
    if (OnPostgres()) {
        pgLock.emplace(database_->ConnectionText());
        pgLock->Execute("BEGIN");
        // EXCLUSIVE mode still lets others read the tables but holds back their writes and row
        // locks, and it lasts until the COMMIT below. Both statements must go through the one
        // connection that stays open, since the lock ends with its transaction.
        pgLock->Execute("LOCK TABLE users, messages IN EXCLUSIVE MODE");
    } else {
        ASSERT_EQ(sqlite3_open(Db().c_str(), &lock), SQLITE_OK);
        // Held by a second connection to the same file until the COMMIT below, so neither run can
        // start a write of its own.
        ASSERT_EQ(sqlite3_exec(lock, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    RunningProgram node1({"run", bbs_.string(), "--user", kSam, "--node", "1", "--screen", "plain"});
    RunningProgram node2({"run", bbs_.string(), "--user", "Ann Upload", "--node", "2", "--screen", "plain"});
    // Release the lock only once both runs wait for it.
    if (OnPostgres()) {
        // PostgreSQL itself tells who waits for a lock, so the test need not guess a delay. The
        // query reads none of the locked tables and is not held up. EXPECT is used up to the
        // release on purpose: an assertion that ended the test here would leave the lock held
        // while both programs wait for it.
        EXPECT_TRUE(WaitUntil(
            [&] {
                return QueryInteger("SELECT count(*) FROM pg_stat_activity WHERE application_name LIKE 'tolvane%' "
                                    "AND wait_event_type = 'Lock'") == 2;
            },
            "both runs wait for the lock on the user base"));
    } else {
        // With SQLite the runs say on stderr that the base is busy, and that line is the sign that
        // they have reached the lock.
        EXPECT_TRUE(node1.WaitForError(" is busy on another node"));
        EXPECT_TRUE(node2.WaitForError(" is busy on another node"));
    }
    if (OnPostgres()) {
        pgLock->Execute("COMMIT");
        pgLock->Close();
    } else {
        sqlite3_exec(lock, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(lock);
    }
    const ProgramResult first = node1.Wait();
    const ProgramResult second = node2.Wait();
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;

    // Both results must be there in full. A lost update would leave one caller at the old level,
    // and a mixed-up message would show as the wrong template in the bodies checked below.
    EXPECT_EQ(Level(kSam), 19);
    EXPECT_EQ(Minutes(kSam), 62);
    EXPECT_EQ(Level("Ann Upload"), 20);
    EXPECT_EQ(QueryText("SELECT body FROM messages WHERE recipient = 'Sam Sample'"), Template("ratio.dwn") + kTrailer);
    EXPECT_EQ(QueryText("SELECT body FROM messages WHERE recipient = 'Ann Upload'"), Template("ratio.up") + kTrailer);
    // One line from each run, for both change a level. Two processes append to the one file, so
    // this also shows that neither wrote over the other's line.
    EXPECT_EQ(Lines(ReadBytes(bbs_ / "logs" / "host.log")).size(), 2u);
    EXPECT_TRUE(fs::exists(bbs_ / "system" / "USERDOES.1"));
    EXPECT_TRUE(fs::exists(bbs_ / "system" / "USERDOES.2"));
}

TEST_P(EveryBackend, ResultThatCannotBeSavedIsAnErrorAndWritesNothing) {
    // A trigger lets the run go normally until it saves and then makes the database refuse the
    // update. The two kinds of database need different SQL for that: SQLite raises the error in
    // the trigger itself, PostgreSQL in a function the trigger calls.
    ExecEither("CREATE TRIGGER frozen BEFORE UPDATE ON users BEGIN SELECT RAISE(ABORT, 'frozen by the sysop'); END",
               "CREATE FUNCTION frozen() RETURNS trigger LANGUAGE plpgsql AS "
               "$$BEGIN RAISE EXCEPTION 'frozen by the sysop'; END$$;"
               "CREATE TRIGGER frozen BEFORE UPDATE ON users FOR EACH ROW EXECUTE FUNCTION frozen()");
    const ProgramResult run = Run(kSam);
    EXPECT_NE(run.status, 0);
    ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("could not be saved"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("frozen by the sysop"), std::string::npos) << run.err;
    EXPECT_EQ(Level(kSam), 20);
    EXPECT_EQ(Minutes(kSam), 45);
    // The message and the users row are saved as one transaction, so the refused update has to
    // take the message with it. Otherwise the caller would be told of a level change that never
    // took place.
    EXPECT_EQ(QueryInteger("SELECT count(*) FROM messages"), 0) << "the message outlived the failed save";
}

TEST_P(EveryBackend, TraceThatCannotBeWrittenIsAnErrorAndSavesNothing) {
    const std::string dbBefore = Snapshot();
    // /dev/full can be opened but fails each write for lack of space. The error therefore comes
    // while the trace is written and not when the file is made, and it must still stop the run's
    // result from being saved.
    const ProgramResult run = Run(kSam, {"--trace", "/dev/full"});
    EXPECT_NE(run.status, 0);
    ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("trace"), std::string::npos) << run.err;
    EXPECT_EQ(Snapshot(), dbBefore);
}

TEST_F(CliTest, TraceInAMissingFolderNamesTheFileAndTheSystemsReason) {
    const std::string dbBefore = Snapshot();
    const std::string trace = (base_ / "nowhere" / "trace.jsonl").string();
    // Here the file cannot be created at all. The whole line is compared, so the path and the
    // system's own words for the error both have to be in it.
    const ProgramResult run = Run(kSam, {"--trace", trace});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tolvane: cannot write the trace file " + trace + ": No such file or directory\n");
    EXPECT_EQ(Snapshot(), dbBefore);
}

TEST_P(EveryBackend, SummaryCountsHostActionsAndRefreshes) {
    // Ben keeps the Kbyte ratio but not the file ratio: both passes run, so
    // the module refreshes his record twice.
    const ProgramResult run = Run("Ben Files", {"--trace", Trace().string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto events = ReadTrace();
    // Counted in the trace first, so that the number in the summary is compared with what the
    // module really asked for. The object has "op" as its only field, and an event with more
    // fields would not be counted.
    const auto refreshes = std::count(events.begin(), events.end(), json({{"op", "RefreshUser"}}));
    ASSERT_EQ(refreshes, 2);
    EXPECT_NE(run.err.find("  host actions    5 RATIO_DW\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("  user refreshed  2 times\n"), std::string::npos) << run.err;
}

TEST_P(EveryBackend, PlainModeWrapsAtColumnEighty) {
    const ProgramResult run = Run(kSam);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    const std::vector<std::string> lines = Lines(run.out);
    // The top edge is 1 + 77 + 1, 79 columns, and ends in a line break of the module's own. The
    // rows below have a space after the right border, which makes them 80 columns; that fills the
    // line, and the next row starts on a new one because of the wrap.
    const std::string top = "┌" + Repeat("─", 77) + "┐";
    const auto topLine = std::find(lines.begin(), lines.end(), top);
    ASSERT_NE(topLine, lines.end()) << run.out;
    // The two lines after the edge are read next, so they have to exist.
    ASSERT_LT(topLine + 2, lines.end());
    // The rows under the top edge carry no line break: the wrap makes the lines.
    EXPECT_EQ(*(topLine + 1), "│" + std::string(77, ' ') + "│ ");
    EXPECT_EQ(*(topLine + 2), "│     Your Downloads Are   :  1500 Kbyte    Your Uploads Are :   200 Kbyte    │ ");
    for (const std::string& line : lines) EXPECT_LE(Columns(line), 80u) << line;
    // The number of full-width rows on Sam's screen. It changes whenever the module's box gains or
    // loses a row, and a wrap one column early or late would change it as well.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return Columns(l) == 80; }), 18);
}

TEST_F(CliTest, NoPauseLeavesTheBoxOnTheAnsiScreen) {
    // Sam's box ends with a wait for Enter and clear screens; with nobody
    // to press Enter they would wipe it at once.
    const std::string clear = "\x1b[H\x1b[2J";
    // With --no-pause the last clear screen must come before the box, so that the box stays in
    // view. The place of the last clear is compared with that of the first line of the box, and in
    // the run further down, without the option, the order must be the other way round.
    const ProgramResult kept = Run(kSam, {"--screen", "ansi", "--no-pause"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    const auto warning = kept.out.find("You Have To Upload");
    ASSERT_NE(warning, std::string::npos) << kept.out;
    EXPECT_LT(kept.out.rfind(clear), kept.out.find("Your Downloads")) << "a clear screen after the box";
    EXPECT_NE(kept.out.find("\x1b[0;94;40m", warning), std::string::npos) << "the colours are kept";

    const ProgramResult paused = Run(kSam, {"--screen", "ansi"});
    ASSERT_EQ(paused.status, 0) << paused.err;
    EXPECT_GT(paused.out.rfind(clear), paused.out.find("You Have To Upload")) << "without --no-pause nothing changes";
}

TEST_P(EveryBackend, TraceNamesEachOperationAndItsFields) {
    // The word after "--" is handed to the module, which answers with its notice that parameters
    // are no longer used. That is how the first Print event expected below comes about.
    ASSERT_EQ(Run(kSam, {"--trace", Trace().string(), "--", "one"}).status, 0);
    const std::vector<json> events = ReadTrace();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), json({{"op", "PutChar"}, {"char", 12}}));
    EXPECT_EQ(events.back(), json({{"op", "Return"}, {"result", 0}}));
    // A selection of events with all their fields, in the order they must come; others may stand
    // between them. The first text is split after \x03 because the C that follows is a hexadecimal
    // digit and would be read as part of the escape.
    const std::vector<json> expected = {
        {{"op", "Print"}, {"text", "\x0C\x03" "COMMANDLINE PARAMETERS NOT LONGER USED, CONFIGURE BY INIFILE !!\x09"}},
        {{"op", "ReadSetting"}, {"key", "TEARLINE"}, {"size", 60}, {"found", true}, {"value", "TOLVANE V3.00 ratio keeper"}},
        {{"op", "PrepareScreen"}, {"args", {1, 1}}},
        {{"op", "SetColor"}, {"attr", 0x71}},
        {{"op", "MinutesLeft"}, {"result", 45}},
        {{"op", "AdjustMinutes"}, {"minutes", 17}},
        {{"op", "WriteLog"}, {"level", 0}, {"text", "TOLVANE: Sam Sample Degraded to sec.level 19"}},
        {{"op", "AppendMessageText"}, {"text", "\r\n\r\n ÄÄÄ TOLVANE V3.00 ratio keeper ÄÄÄ"}},
        {{"op", "PostMessage"}, {"sender", "TOLVANE"}, {"recipient", "Sam Sample"},
         {"subject", "You exceeded your Ratio"}, {"area", 1}, {"flags", 1}},
        {{"op", "RunHostAction"}, {"action", 5}, {"name", "RATIO_DW"}},
        {{"op", "RefreshUser"}},
    };
    auto from = events.begin();
    for (const json& event : expected) {
        // The search goes on from where the last event was found, so an event that is in the trace
        // but too early counts as missing. It starts at that event itself and not after it, which
        // means that two equal events in a row in the list would both match one; the list has
        // none.
        from = std::find(from, events.end(), event);
        ASSERT_NE(from, events.end()) << "missing, or out of order: " << event.dump();
    }
}

TEST_P(EveryBackend, EarlyEndIsTracedAndStillSucceeds) {
    const ProgramResult run = Run("Sid Sysop", {"--trace", Trace().string()});
    EXPECT_EQ(run.status, 0) << "a level whose ratio is 0 is a normal run\n" << run.err;
    const std::vector<json> events = ReadTrace();
    ASSERT_GE(events.size(), 2u);
    // The event before the last, which is why the trace must hold at least two. The early end goes
    // through ExitModule, and one more event is still written after it.
    EXPECT_EQ(events[events.size() - 2], json({{"op", "ExitModule"}}));
    EXPECT_NE(run.err.find("ended the run early: the ratio of level 100 is 0"), std::string::npos) << run.err;
}

TEST_P(EveryBackend, ModuleThatCannotBeUsedIsAClearError) {
    const struct {
        std::string module;
        const char* says;
    } cases[] = {
        {(base_ / "no-such-module.so").string(), "cannot load the module"},
        {TOLVANE_TEST_NO_ENTRIES_MODULE, "no entry point tolvane_module_info"},
        {TOLVANE_TEST_REFUSING_MODULE, "refused the host's tables: the test module refuses every table"},
        {TOLVANE_TEST_NEWER_MODULE, "needs service table version 2; this host has version 1"},
        {TOLVANE_TEST_FAILING_MODULE, "failed during the run, nothing saved: the test module fails every run"},
    };
    // Taken once before the loop and compared after it, so a change made by any of the runs would
    // show.
    const std::string dbBefore = Snapshot();
    for (const auto& c : cases) {
        const ProgramResult run = Run(kSam, {"--module", c.module});
        EXPECT_NE(run.status, 0) << c.module;
        ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.module), std::string::npos) << run.err;
    }
    EXPECT_EQ(Snapshot(), dbBefore);
}

TEST_P(EveryBackend, ModuleNamedWithoutAFolderIsAFileInTheCurrentFolder) {
    // dlopen searches the system's libraries for a name without a '/'; a
    // module named on the command line must be the file of that name here.
    fs::copy_file(TOLVANE_TEST_REFUSING_MODULE, base_ / "refusing.so");
    const fs::path before = fs::current_path();
    // The started program inherits the current folder, so the test changes its own. It is put back
    // before the checks, so that a relative path used later in this process means what it did
    // before.
    fs::current_path(base_);
    const ProgramResult here = Run(kSam, {"--module", "refusing.so"});
    // The dynamic linker would find libc.so.6 on its search path. As there is no file of that name
    // in the folder, the run must fail to load it and not go on to look for entry points in the C
    // library.
    const ProgramResult system = Run(kSam, {"--module", "libc.so.6"});
    fs::current_path(before);
    EXPECT_NE(here.err.find("refused the host's tables"), std::string::npos) << here.err;
    EXPECT_NE(system.status, 0);
    EXPECT_NE(system.err.find("cannot load the module libc.so.6"), std::string::npos) << system.err;
}

TEST_P(EveryBackend, WhatTheHostCannotDoIsOneLineAndNonZero) {
    // The folders of a BBS are all there, so the bbs.db that is not a database is the one thing
    // wrong with this directory.
    for (const char* folder : {"pex", "system", "msgtmp", "logs"}) fs::create_directories(base_ / "junk" / folder);
    WriteBytes(base_ / "junk" / "bbs.db", "this is not a database, though it is long enough to look like one....");
    const std::string bbs = bbs_.string();
    // Names, directories, values, options and missing arguments, down to no arguments at all. 0
    // and 32768 lie just outside the node range of 1 to 32767. Whatever goes wrong, a script that
    // calls the program can count on one line with the program's name in front and an empty
    // stdout.
    const std::vector<std::vector<std::string>> cases = {
        {"run", bbs, "--user", "Nobody"},
        {"run", (base_ / "missing").string(), "--user", kSam},
        {"run", base_.string(), "--user", kSam},
        {"run", (base_ / "junk").string(), "--user", kSam},
        {"run", bbs, "--user", kSam, "--node", "0"},
        {"run", bbs, "--user", kSam, "--node", "32768"},
        {"run", bbs, "--user", kSam, "--screen", "fancy"},
        {"run", bbs, "--user", kSam, "--colour"},
        {"run", bbs},
        {"messages", bbs, "--", "word"},
        {},
    };
    const std::string dbBefore = Snapshot();
    for (const auto& args : cases) {
        const ProgramResult run = RunTolvane(args);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_NE(run.status, 0) << shown;
        EXPECT_EQ(Lines(run.err).size(), 1u) << shown << "\n" << run.err;
        // rfind with a start of 0 can match only at the beginning, so this asks whether the line
        // starts with the prefix.
        EXPECT_EQ(run.err.rfind("tolvane: ", 0), 0u) << shown << "\n" << run.err;
        EXPECT_TRUE(run.out.empty()) << shown;
    }
    EXPECT_EQ(Snapshot(), dbBefore);
}

TEST_P(EveryBackend, ErrorsSayWhatToDoNext) {
    WriteBytes(base_ / "notes.txt", "not a BBS");
    const std::string bbs = bbs_.string();
    const struct {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> says;
    } cases[] = {
        {{"frobnicate", bbs}, 2, {"unknown command \"frobnicate\"", "the commands are init, run, demo, messages, check, history, audit, door, door-setup, import and serve", "--help"}},
        {{"run", bbs, "--user", kSam, "--node", "abc"}, 2, {"--node: abc is not a number", "1 to 32767"}},
        {{"run", bbs, "--user", kSam, "--node", "40000"}, 2, {"--node: 40000 is outside 1..32767"}},
        {{"history", bbs, "--since", "yesterday"}, 2, {"--since: takes a UTC date such as 2026-01-31", "not \"yesterday\"", "(see --help)"}},
        {{"run", bbs, "--user", "sam sampel"}, 1, {"no caller named \"sam sampel\"", "the closest: \"Sam Sample\""}},
        {{"run", (base_ / "notes.txt").string(), "--user", kSam}, 1, {"notes.txt is a file, not a directory"}},
        {{"run", (base_ / "nowhere").string(), "--user", kSam}, 1, {"tolvane init " + (base_ / "nowhere").string()}},
    };
    for (const auto& c : cases) {
        const ProgramResult run = RunTolvane(c.args);
        EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args.back();
        ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
        for (const std::string& part : c.says) EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
    }

    // Comes last, because the case of the misspelt name above needs Sam in the user base to
    // suggest him.
    Exec("DELETE FROM users");
    const ProgramResult none = Run(kSam);
    EXPECT_NE(none.err.find("which has no callers yet"), std::string::npos) << none.err;
}

// A name the user base does not hold gets one line from every command that
// takes --user: the run's, with the closest names, and with the name's
// quotes and control characters shown as they are in every other line.
TEST_P(EveryBackend, EveryCommandSaysTheRunsLineForAnUnknownCaller) {
    const std::string bbs = bbs_.string();
    // The database as the sysop gave it (it holds no password here).
    const std::string userBase = OnPostgres() ? database_->ConnectionText() : Db().string();
    const struct {
        std::string name;
        std::string says;  // what the run's line says of the name, from its start
        bool close;        // whether a stored name is close enough to be suggested
    } names[] = {
        {"sam sampel", "tolvane: no caller named \"sam sampel\" in ", true},
        {"No \"body\"\x1b[2J", "tolvane: no caller named \"No \"body\"\\x1B[2J\" in ", false},
    };
    auto lineOf = [&](const std::vector<std::string>& args) {
        const ProgramResult result = RunTolvane(args);
        EXPECT_EQ(result.status, 1) << args[0];
        return result.err;
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        // The line from run is the model, and those from messages and history are compared with it
        // whole, for the default format and for one meant for other programs. A change to the
        // wording in one command alone fails here.
        const std::string run = lineOf({"run", bbs, "--user", n.name, "--screen", "plain"});
        EXPECT_TRUE(run.starts_with(n.says + userBase)) << run;
        EXPECT_EQ(run.find("; the closest: \"") != std::string::npos, n.close) << run;
        ASSERT_EQ(Lines(run).size(), 1u) << run;
        // The last character is left out, for it is the line feed that ends the message. The cast
        // to unsigned char is needed because a byte of a UTF-8 character could be negative as a
        // char and would fail the comparison.
        for (const char c : run.substr(0, run.size() - 1))
            EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << "a control character reached the terminal: " << run;
        EXPECT_EQ(lineOf({"messages", bbs, "--user", n.name}), run);
        EXPECT_EQ(lineOf({"messages", bbs, "--user", n.name, "--format", "json"}), run);
        EXPECT_EQ(lineOf({"history", bbs, "--user", n.name}), run);
        EXPECT_EQ(lineOf({"history", bbs, "--user", n.name, "--format", "csv"}), run);
    }
    EXPECT_NE(lineOf({"history", bbs, "--user", "sam sampel"}).find("the closest: \"Sam Sample\""), std::string::npos);

    // With no callers there is nothing to suggest, and the line says so instead. It too has to be
    // the same from all three commands.
    Exec("DELETE FROM users");
    const std::string none = lineOf({"run", bbs, "--user", kSam, "--screen", "plain"});
    EXPECT_NE(none.find("which has no callers yet"), std::string::npos) << none;
    EXPECT_EQ(lineOf({"messages", bbs, "--user", kSam}), none);
    EXPECT_EQ(lineOf({"history", bbs, "--user", kSam}), none);
}

TEST_F(CliTest, NodeHelpShowsTheRangeNotAType) {
    const ProgramResult help = RunTolvane({"run", "--help"});
    ASSERT_EQ(help.status, 0);
    const std::vector<std::string> lines = Lines(help.out);
    const auto node = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& line) { return line.find("--node") != std::string::npos; });
    ASSERT_NE(node, lines.end()) << help.out;
    // The value is shown as N with its range beside it. INT would mean the help had fallen back to
    // naming the value's type.
    EXPECT_NE(node->find("--node N "), std::string::npos) << *node;
    EXPECT_NE(node->find("1..32767"), std::string::npos) << *node;
    EXPECT_EQ(node->find("INT"), std::string::npos) << *node;
}

TEST_F(CliTest, MissingLogsFolderIsMadeAgain) {
    // This takes away the host.log that init made as well, so the one line counted below comes
    // from this run.
    fs::remove_all(bbs_ / "logs");
    const ProgramResult run = Run(kSam);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(ReadBytes(bbs_ / "logs" / "host.log")).size(), 1u);
}

TEST_F(CliTest, DemoFallsBackToTmpForAMissingTmpdir) {
    const ProgramResult demo = RunTolvane({"demo", "--no-pause", "--keep"}, {"TMPDIR=" + (base_ / "gone").string()});
    ASSERT_EQ(demo.status, 0) << demo.err;
    const std::string said = "the demo BBS directory is ";
    const auto at = demo.err.find(said);
    ASSERT_NE(at, std::string::npos) << demo.err;
    // The path is cut out of the message, from the end of the announcing words to the next
    // semicolon. If the wording or that semicolon changes, this has to follow.
    const fs::path made = demo.err.substr(at + said.size(), demo.err.find(';', at) - at - said.size());
    EXPECT_EQ(made.parent_path(), "/tmp") << made;
    EXPECT_TRUE(fs::exists(made / "bbs.db"));
    // This directory is in /tmp and not under base_, and --keep stops the demo from removing it,
    // so TearDown would leave it behind.
    fs::remove_all(made);
}

TEST_P(EveryBackend, InitRefusesADirectoryInUse) {
    const std::string iniBefore = ReadBytes(bbs_ / "pex" / "TOLVANE.INI");
    // Whatever the backend, no --database is given: the directory alone must be reason enough to
    // refuse. The INI file stands for the sysop's own settings, which a second init must not
    // overwrite.
    const ProgramResult again = RunTolvane({"init", bbs_.string()});
    EXPECT_NE(again.status, 0);
    EXPECT_EQ(Lines(again.err).size(), 1u) << again.err;
    EXPECT_EQ(ReadBytes(bbs_ / "pex" / "TOLVANE.INI"), iniBefore);

    fs::create_directories(base_ / "empty");
    // On PostgreSQL this second BBS is given the database that SetUp's init already filled, so
    // init has to accept a user base that exists.
    std::vector<std::string> init = {"init", (base_ / "empty").string()};
    for (const std::string& arg : DatabaseArgs()) init.push_back(arg);
    EXPECT_EQ(RunTolvane(init).status, 0) << "an empty directory may be used";
    EXPECT_TRUE(fs::exists(base_ / "empty" / "logs" / "host.log"));
}

TEST_P(EveryBackend, DemoRunsWithoutATerminal) {
    // On PostgreSQL the demo shares the test's user base, which init made.
    std::vector<std::string> demoArgs = {"demo"};
    for (const std::string& arg : DatabaseArgs()) demoArgs.push_back(arg);
    // TMPDIR is set to base_ for the demos, so the directories they make appear here and can be
    // told from the test's own by the start of their names.
    const auto temporaryFolders = [&] {
        std::vector<fs::path> made;
        for (const auto& entry : fs::directory_iterator(base_))
            if (entry.path().filename().string().starts_with("tolvane-")) made.push_back(entry.path());
        return made;
    };
    const ProgramResult passing = RunTolvane(demoArgs, {"TMPDIR=" + base_.string()});
    ASSERT_EQ(passing.status, 0) << passing.err;
    EXPECT_TRUE(temporaryFolders().empty()) << "the demo left its directory behind";
    EXPECT_NE(passing.err.find("; it goes as the demo ends (tolvane demo --keep keeps it)"), std::string::npos)
        << passing.err;
    EXPECT_NE(passing.err.find("RATIO_DW: "), std::string::npos) << passing.err;
    EXPECT_NE(passing.err.find("/actions/RATIO_DW is the example tolvane init wrote, disabled as shipped: chmod +x it "
                               "to use it"),
              std::string::npos)
        << passing.err;

    // Stays in the list, so the later demo with --dir keeps its directory too.
    demoArgs.push_back("--keep");
    const ProgramResult demo = RunTolvane(demoArgs, {"TMPDIR=" + base_.string()});
    ASSERT_EQ(demo.status, 0) << demo.err;
    EXPECT_NE(demo.out.find("You Have To Upload"), std::string::npos) << demo.out;
    EXPECT_EQ(demo.out.find('\x1b'), std::string::npos) << "plain is the default off a terminal";
    const std::vector<fs::path> made = temporaryFolders();
    ASSERT_EQ(made.size(), 1u);
    const std::string samsLevel = "SELECT security_level FROM users WHERE name = 'Sam Sample'";
    // On SQLite the demo has a bbs.db of its own in the kept directory; on PostgreSQL it worked on
    // the test's database, and there the directory holds a tolvane.conf in place of its own user
    // base.
    EXPECT_EQ(OnPostgres() ? QueryInteger(samsLevel) : SqlInteger(made[0] / "bbs.db", samsLevel), 19);
    EXPECT_EQ(fs::exists(made[0] / "tolvane.conf"), OnPostgres());

    demoArgs.insert(demoArgs.end(), {"--dir", (base_ / "chosen").string()});
    EXPECT_EQ(RunTolvane(demoArgs, {"TMPDIR=" + base_.string()}).status, 0);
    EXPECT_TRUE(fs::exists(base_ / "chosen" / "system" / "USERDOES.1"));
    // The one directory is that of the demo with --keep above. A second would mean that --dir did
    // not replace the temporary one.
    EXPECT_EQ(temporaryFolders().size(), 1u) << "a demo given --dir made a temporary directory as well";
}

TEST_P(EveryBackend, NamesCompareTheirAsciiLettersWithoutCase) {
    // SAM SAMPLE differs from the stored Sam Sample in case alone, so both match "sam sample".
    // Ärger starts with a letter outside ASCII, where Ä and ä stay different.
    Exec("INSERT INTO users(name, security_level) VALUES('Ärger', 5), ('SAM SAMPLE', 7)");
    const ProgramResult other = Run("ärger");
    EXPECT_NE(other.status, 0) << "only ASCII letters compare without case";
    EXPECT_NE(other.err.find("no caller named"), std::string::npos) << other.err;

    // An exact match is taken before names are compared without case, so this is no ambiguity
    // although two rows match. Level 7 in the summary proves that the right one was picked.
    const ProgramResult exact = Run("SAM SAMPLE");
    ASSERT_EQ(exact.status, 0) << exact.err;
    EXPECT_NE(exact.err.find("security level  7 -> 7"), std::string::npos) << "an exact name picks its row\n" << exact.err;

    // Neither row is spelt this way, and the program must not choose for the user. Sam's level is
    // checked afterwards to show that he was not lowered by guesswork.
    const ProgramResult inexact = Run("sam sample");
    EXPECT_NE(inexact.status, 0);
    EXPECT_NE(inexact.err.find("matches several callers"), std::string::npos) << inexact.err;
    EXPECT_EQ(Level(kSam), 20);

    const ProgramResult folded = Run("ann UPLOAD");
    ASSERT_EQ(folded.status, 0) << folded.err;
    EXPECT_EQ(Level("Ann Upload"), 20);
}

TEST_P(EveryBackend, MessagesListsOldestFirstInUtf8) {
    ASSERT_EQ(Run(kSam).status, 0);
    ASSERT_EQ(Run("Ann Upload").status, 0);
    const ProgramResult all = RunTolvane({"messages", bbs_.string()});
    ASSERT_EQ(all.status, 0) << all.err;
    const auto sam = all.out.find("To:      Sam Sample");
    const auto ann = all.out.find("To:      Ann Upload");
    ASSERT_NE(sam, std::string::npos) << all.out;
    ASSERT_NE(ann, std::string::npos) << all.out;
    EXPECT_LT(sam, ann);
    // The stored body has the byte 0xC4 and CR LF line ends. The listing turns the first into ─
    // and drops the carriage returns, so that it reads properly on a UTF-8 terminal.
    EXPECT_NE(all.out.find("─── TOLVANE V3.00 ratio keeper ───"), std::string::npos);
    EXPECT_EQ(all.out.find('\r'), std::string::npos);

    const ProgramResult ones = RunTolvane({"messages", bbs_.string(), "--user", "ann upload"});
    EXPECT_EQ(ones.out.find("Sam Sample"), std::string::npos);
    EXPECT_NE(ones.out.find("You restored your Ratio"), std::string::npos);
}

// A bbs.db made before the lookup indexes: `messages` only reads it, and the
// first run adds them without touching a row.
TEST_F(CliTest, FirstRunAddsTheLookupIndexesToAnOldBbsDatabase) {
    ASSERT_EQ(Run(kSam).status, 0);
    // Dropping the two indexes makes the new database look like an old one. The run before it
    // gives the messages table a row to compare.
    Sql(Db(), "DROP INDEX users_name_nocase");
    Sql(Db(), "DROP INDEX messages_recipient_nocase");
    const std::string countIndexes =
        "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name IN "
        "('users_name_nocase', 'messages_recipient_nocase')";
    // The rows and not the file are compared here, since adding an index changes the file's bytes.
    // quote() writes text in quotes and numbers without, so a value that changed its type would
    // show as well.
    const std::string rows =
        "SELECT group_concat(r, '|') FROM (SELECT quote(name) || quote(security_level) || quote(minutes_left) AS r "
        "FROM users UNION ALL SELECT quote(id) || quote(recipient) || quote(body) FROM messages)";
    const std::string rowsBefore = SqlText(Db(), rows);

    // The name is given in capitals, so the lookup without case has to work while the indexes are
    // missing and may not depend on them.
    const ProgramResult listed = RunTolvane({"messages", bbs_.string(), "--user", "SAM SAMPLE"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("You exceeded your Ratio"), std::string::npos);
    EXPECT_EQ(SqlInteger(Db(), countIndexes), 0) << "messages wrote to the bbs.db";

    // Dot's run changes no row of its own, so whatever differed in the rows afterwards would be
    // the work of adding the indexes.
    const ProgramResult run = Run("dot STEADY");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    EXPECT_EQ(SqlInteger(Db(), countIndexes), 2);
    EXPECT_EQ(SqlText(Db(), rows), rowsBefore);
}

}  // namespace

// A mistyped option or command is named with the one likely meant, before
// anything its misspelling left missing, in one line and exit status 2.
TEST_F(CliTest, MistypedOptionsAndCommandsGetTheClosestKnownOne) {
    const std::string bbs = bbs_.string();
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"run", bbs, "--usr", "Erik Ek"}, "unknown option --usr; did you mean --user? (see tolvane run --help)"},
        {{"run", bbs, "--user", kSam, "--dryrun"}, "unknown option --dryrun; did you mean --dry-run? (see tolvane run --help)"},
        {{"run", bbs, "--user", kSam, "--screen=plain", "--ndoe", "2"}, "unknown option --ndoe; did you mean --node?"},
        {{"history", bbs, "--sicne", "2026-01-01"}, "unknown option --sicne; did you mean --since? (see tolvane history --help)"},
        {{"check", bbs, "--strcit"}, "unknown option --strcit; did you mean --strict?"},
        {{"run", bbs, "--user", kSam, "--frobnicate"}, "unknown option --frobnicate (see tolvane run --help)"},
        {{"run", bbs, "--user", kSam, "-q"}, "unknown option -q (see tolvane run --help)"},
        {{"rnu", bbs}, "unknown command \"rnu\"; did you mean run? (see tolvane --help)"},
        {{"histroy", bbs}, "unknown command \"histroy\"; did you mean history?"},
        {{"frobnicate", bbs}, "unknown command \"frobnicate\"; the commands are"},
    };
    for (const auto& c : cases) {
        const ProgramResult result = RunTolvane(c.args);
        EXPECT_EQ(result.status, 2) << c.line;
        ASSERT_EQ(Lines(result.err).size(), 1u) << result.err;
        EXPECT_TRUE(result.err.starts_with("tolvane: " + c.line)) << result.err;
        // "--usr" leaves the run without its --user as well. To complain of that would send the
        // user the wrong way, so the unknown option has to be reported first and alone.
        EXPECT_EQ(result.err.find("required"), std::string::npos) << result.err;
    }
    const ProgramResult missing = RunTolvane({"run", bbs, "--screen", "plain"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("--user is required"), std::string::npos) << "no unknown option, so the missing one\n"
                                                                        << missing.err;
}

// run, messages and history find a caller by one rule: the same refusal of a
// name that matches several callers, the same suggestions, and none when no
// stored name is close.
TEST_P(EveryBackend, EveryCommandFindsACallerByTheRunsRule) {
    Exec("INSERT INTO users(name, security_level) VALUES('Erik Ek', 5), ('ERIK EK', 7), ('Åsa Öberg', 5)");
    const std::string bbs = bbs_.string();
    auto linesOf = [&](const std::string& name) {
        std::vector<std::string> lines;
        // The five command lines that look up a caller, in several formats. Each must fail with
        // status 1 and an empty stdout, and all must give the same line, which is returned for the
        // checks on its wording below.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"run", bbs, "--user", name, "--screen", "plain"},
              {"messages", bbs, "--user", name}, {"messages", bbs, "--user", name, "--format", "csv"},
              {"history", bbs, "--user", name}, {"history", bbs, "--user", name, "--format", "json"}}) {
            const ProgramResult result = RunTolvane(args);
            EXPECT_EQ(result.status, 1) << args[0] << " " << name;
            EXPECT_TRUE(result.out.empty()) << args[0] << " " << name;
            lines.push_back(result.err);
        }
        for (const std::string& line : lines) EXPECT_EQ(line, lines.front()) << name;
        return lines.front();
    };
    const std::string snapshot = Snapshot();
    EXPECT_NE(linesOf("erik ek").find("\"erik ek\" matches several callers; give it exactly"), std::string::npos);
    // Å and Ö are not ASCII, so å and ö do not match them. The name is still close enough to
    // suggest, and the line adds why it was not taken as the same.
    const std::string other = linesOf("åsa öberg");
    EXPECT_NE(other.find("(only ASCII letters ignore case); the closest: \"Åsa Öberg\""), std::string::npos) << other;
    const std::string far = linesOf("Zebulon Quartermaine");
    EXPECT_EQ(far.find("closest"), std::string::npos) << far;
    EXPECT_EQ(far.find("ASCII"), std::string::npos) << far;
    // One letter too many for two stored names. Both are suggested in a fixed order, the capitals
    // first, and the words about names that begin with it must not appear because none does.
    const std::string near = linesOf("Erik Ekk");
    EXPECT_NE(near.find("; the closest: \"ERIK EK\", \"Erik Ek\"\n"), std::string::npos) << near;
    EXPECT_EQ(near.find("begin"), std::string::npos) << "no name begins with \"Erik Ekk\"\n" << near;
    // A first name alone: too far from every name, but the start of two.
    for (const char* first : {"Erik", "eRIK"}) {
        // "Erik" is three characters short of "Erik Ek", too many for a spelling mistake, so the
        // names are offered as ones that begin with it. eRIK shows that this comparison ignores
        // case too.
        const std::string start = linesOf(first);
        EXPECT_EQ(start.find("closest"), std::string::npos) << start;
        const std::size_t begun = start.find("; names that begin with it: \"");
        ASSERT_NE(begun, std::string::npos) << start;
        EXPECT_NE(start.find("\"Erik Ek\"", begun), std::string::npos) << start;
        EXPECT_NE(start.find("\"ERIK EK\"", begun), std::string::npos) << start;
        EXPECT_EQ(start.find("sa"), std::string::npos) << start;
    }
    EXPECT_EQ(Snapshot(), snapshot);

    EXPECT_EQ(RunTolvane({"history", bbs, "--user", "Erik Ek"}).status, 0) << "an exact name picks its row";
}

// A name holding control bytes and a byte that is no UTF-8 is shown the one
// way in every output: each such byte as \xNN, once, in the table, the CSV,
// the JSON, the run's lines and the listings' own lines.
TEST_F(CliTest, EveryOutputEscapesANameTheSameWay) {
    // An escape sequence that would turn a terminal red, and 0xFF, a byte that occurs nowhere in
    // UTF-8. SQLite stores both in a text column as they are, while a PostgreSQL database in UTF-8
    // would refuse the second, so this is tested on bbs.db.
    const std::string name = "Eve\x1b[31mX\xff";
    const std::string shown = "Eve\\x1B[31mX\\xFF";
    // 1500 Kbytes down and none up at level 20 make the run lower this caller. That gives the
    // message and the history row which the listings below have to show.
    Exec("INSERT INTO users(name, security_level, num_downloads, kb_downloaded) VALUES('" + name + "', 20, 30, 1500)");
    const ProgramResult run = Run(name);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.starts_with("tolvane: ran TOLVANE for " + shown + " on node 1\n")) << run.err;
    EXPECT_NE(run.err.find("\" to " + shown + " in area 1"), std::string::npos) << run.err;

    const std::string bbs = bbs_.string();
    const struct {
        std::vector<std::string> args;
        bool json;  // a JSON document or JSON Lines, its strings read back
    } outputs[] = {
        {{"history", bbs}, false},
        {{"history", bbs, "--format", "csv"}, false},
        {{"history", bbs, "--format", "json"}, true},
        {{"messages", bbs}, false},
        {{"messages", bbs, "--format", "table"}, false},
        {{"messages", bbs, "--format", "csv"}, false},
        {{"messages", bbs, "--format", "json"}, true},
        {{"audit", bbs}, false},
        {{"audit", bbs, "--format", "csv"}, false},
        {{"audit", bbs, "--format", "json"}, true},
    };
    for (const auto& o : outputs) {
        std::string label;
        for (const std::string& arg : o.args) label += arg + " ";
        SCOPED_TRACE(label);
        const ProgramResult listed = RunTolvane(o.args);
        ASSERT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.out.find('\x1b'), std::string::npos) << "a raw ESC";
        EXPECT_EQ(listed.out.find('\xff'), std::string::npos) << "a byte that is no UTF-8";
        // 5C is the code of the backslash. It would appear if a name already shown as \x1B were
        // escaped a second time.
        EXPECT_EQ(listed.out.find("\\x5C"), std::string::npos) << "escaped twice";
        std::string texts = listed.out;
        // JSON writes a backslash as two, so the shown name would not be found in the raw text.
        // The strings are read back first, and what a reader of the JSON gets is compared.
        if (o.json) {
            texts.clear();
            // A lambda cannot name itself, so it is handed itself as a second argument. It goes
            // down through arrays and objects and gathers the string values; the keys are not
            // among them.
            const auto collect = [&](const json& value, auto& self) -> void {
                if (value.is_string()) texts += value.get<std::string>() + "\n";
                else if (value.is_structured())
                    for (const json& inner : value) self(inner, self);
            };
            // history and messages write one document, audit JSON Lines.
            if (listed.out.starts_with("[")) collect(ParseJson(listed.out), collect);
            else for (const std::string& line : Lines(listed.out)) collect(ParseJson(line), collect);
        }
        EXPECT_NE(texts.find(shown), std::string::npos) << listed.out;
    }

    // The listings' own lines and their error lines escape it as well.
    Exec("DELETE FROM messages; DELETE FROM level_changes");
    // The tables are empty by now, so the commands print their own sentence in place of a listing,
    // and the name in it must be escaped like the rest.
    EXPECT_EQ(RunTolvane({"messages", bbs, "--user", name}).out, "No messages to " + shown + ".\n");
    EXPECT_EQ(RunTolvane({"messages", bbs, "--user", name, "--format", "table"}).out,
              "No messages to " + shown + ".\n");
    EXPECT_EQ(RunTolvane({"history", bbs, "--user", name}).out, "No level changes of " + shown + ".\n");
    const ProgramResult unknown = Run("\x1b[31mX");
    EXPECT_NE(unknown.err.find("no caller named \"\\x1B[31mX\" in "), std::string::npos) << unknown.err;

    // Paths are shown by the same rule. This directory is made under base_, so that TearDown
    // removes it with its odd name.
    const fs::path odd = base_ / "odd\x1b[2Jdir";
    const ProgramResult init = RunTolvane({"init", odd.string()});
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_EQ(init.out.find('\x1b'), std::string::npos) << init.out;
    EXPECT_NE(init.out.find("Created the BBS directory " + (base_ / "odd\\x1B[2Jdir").string() + ":"), std::string::npos)
        << init.out;
}
