// End to end: what the sysop is told and keeps beyond the module's own
// effects - `check`, the level-change history, the log, the reasons of an
// early end, the action hooks and the script forms of the listings.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "json_text.h"
#include "text_shape.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tolvane::testing;

// Runs the tolvane program against a temporary BBS directory and compares its exit status, its
// output and the files and rows it leaves with exact expected text. The fixture holds the
// directory in bbs_, and its helpers build paths and command lines from that member, so a test
// that moves to a new directory takes the helpers along. Tests change bbs.db, the INI, a template
// or a hook first, run a command, then read back the listing, the log or the database. Where the
// outcome depends on file permissions and the suite runs as root, the command is started under
// another user, since file modes do not stop root. Because whole lines are compared, a change of
// wording in the program has to be made here too.
const std::string kSam = "Sam Sample";

// TOLVANE.INI with each key on a line of its own, so that a case can name
// the line it changes.
const std::vector<std::string> kCleanIni = {
    "SECURITY1 = 20", "SECURITY2 = 30", "SECURITY3 = 40", "SECURITY4 = 50", "FILERATIO1 = 5",
    "FILERATIO2 = 10", "FILERATIO3 = 15", "FILERATIO4 = 20", "MSGAREA = 1", "TEARLINE = TOLVANE V3.00 ratio keeper",
};

// Adds the paths and command lines these tests repeat to the shared fixture. The path helpers work
// from bbs_ at each call and store nothing, so they stay right after FreshBbs has changed it.
class SysopTest : public InitialisedBbsTest {
protected:
    SysopTest() : InitialisedBbsTest("tolvane-sysop") {}

    // A new BBS directory beside the first, for a case of its own.
    void FreshBbs(const std::string& name) {
        // Moving bbs_ redirects Db, Ini, Log, Run, Check and History at once, so a case starts
        // without the rows, hooks and log lines of the case before it. The older directory stays
        // under base_.
        bbs_ = base_ / name;
        const ProgramResult init = RunTolvane({"init", bbs_.string()});
        // A fatal assertion returns from this helper only. The calling test goes on, so failures
        // reported after this one may simply follow from the failed init.
        ASSERT_EQ(init.status, 0) << init.err;
    }
    // `text` with {db}, {ini} and {up} replaced by the paths of this directory.
    std::string Placed(std::string text) const {
        const std::pair<std::string, std::string> places[] = {
            {"{db}", Db().string()}, {"{ini}", Ini().string()}, {"{up}", (bbs_ / "system" / "ratio.up").string()}};
        // The search goes on after the inserted path, so text that a path brings in is not
        // searched again for the same token. A token may occur several times: the iconv finding
        // holds {up} five times.
        for (const auto& [token, path] : places)
            for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + path.size()))
                text.replace(at, token.size(), path);
        return text;
    }

    fs::path Db() const { return bbs_ / "bbs.db"; }
    fs::path Ini() const { return bbs_ / "pex" / "TOLVANE.INI"; }
    fs::path Log() const { return bbs_ / "logs" / "host.log"; }
    std::vector<std::string> LogLines() const { return Lines(ReadBytes(Log())); }

    // The extra words go after the fixed ones, so a case can add --node, --module, --trace or
    // --dry-run. Without --node the run takes place on node 1, as the expected log lines and lock
    // paths show.
    ProgramResult Run(const std::string& user, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"run", bbs_.string(), "--user", user, "--screen", "plain"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTolvane(args);
    }
    // Returns the whole result, because the tests need both halves: the findings on standard
    // output and the exit status, which tells a pass from a failure.
    ProgramResult Check(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"check", bbs_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTolvane(args);
    }
    void WriteIni(std::vector<std::string> lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\r\n";
        WriteBytes(Ini(), text);
    }
    // The hook DIR/actions/NAME, executable, with a shell script body.
    void WriteHook(const std::string& name, const std::string& body) {
        const fs::path hook = bbs_ / "actions" / name;
        WriteBytes(hook, "#!/bin/sh\n" + body + "\n");
        // Sets the mode to exactly 0700. A run wants a hook that is executable and that group and
        // others cannot write, so cases that need a refused hook start from this state and change
        // one thing.
        fs::permissions(hook, fs::perms::owner_all);
    }
    json History(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"history", bbs_.string(), "--format", "json"};
        args.insert(args.end(), extra.begin(), extra.end());
        const ProgramResult listed = RunTolvane(args);
        // This is not a fatal assertion because such an assertion returns without a value, which a
        // function returning json cannot do. After a failure the output is still parsed.
        EXPECT_EQ(listed.status, 0) << listed.err;
        return ParseJson(listed.out);
    }

};

// --- check ------------------------------------------------------------------

// The sample's tier 4 is the one trap it holds: its sysop row of 240 minutes
// comes right after level 50's.
const std::string kTier4Warning =
    "{db}: warning: tier 4: a caller lowered from 50 to 49 with the 120 minutes of level 50's time limit left gets "
    "122 minutes more: the limits row after level 50's (position 10, level 100, 240 minutes) decides; move the row "
    "at position 10 to a position before 9, or give it a time_limit of at most 178";

TEST_F(SysopTest, CheckOfAFreshInitWarnsOfOneLongLoweringAndDescribesEachTier) {
    const ProgramResult check = Check();
    EXPECT_EQ(check.status, 0) << check.out;
    const std::vector<std::string> lines = Lines(check.out);
    // One warning, a description of each of the four tiers, and the tally. The lines below are
    // picked by index, so their order is part of what is tested.
    ASSERT_EQ(lines.size(), 6u) << check.out;
    // The figures come from the row of 240 minutes: 240 + 2 = 242 after the lowering, and 242 -
    // 120 = 122 more than before. With the suggested limit of 178 the caller would end with 180,
    // which is 60 more.
    EXPECT_EQ(lines[0], Placed(kTier4Warning));
    // The same sum for tier 1: the row after level 20's allows 60 minutes, and 60 + 2 = 62. That
    // is a gain of 12 over the 50 minutes left, which is described but draws no warning.
    EXPECT_EQ(lines[1],
              "tier 1 (levels 19 and 20, file ratio 5): a caller lowered from 20 to 19 with the 50 minutes of level "
              "20's time limit left ends with 62: the row after it (position 4, level 29, 60 minutes) decides, its "
              "time limit and 2 minutes more");
    EXPECT_EQ(lines[5], "0 errors, 1 warning");
    // The same single warning that gave status 0 above fails the check under --strict.
    EXPECT_EQ(Check({"--strict"}).status, 1);

    // With the sysop's row first, level 50's row is the last and nothing is found.
    Sql(Db(), "UPDATE limits SET position = 0 WHERE level = 100");
    const ProgramResult moved = Check();
    EXPECT_EQ(Lines(moved.out).back(), "no findings") << moved.out;
    EXPECT_EQ(Check({"--strict"}).status, 0);
    // In JSON, nothing found is an empty array rather than a missing or null field, so a script
    // can loop over it without a special case.
    EXPECT_EQ(ParseJson(Check({"--format", "json"}).out)["findings"], json::array());
}

// One fault put into an otherwise correct TOLVANE.INI, and the finding it must bring. The fault
// may bring other findings as well; the test asks only that this one is among them.
struct IniCase {
    const char* name;
    std::size_t line;        // the line of kCleanIni replaced, from 1
    std::string replacement;
    // Starts with the line number, or with a space when the finding belongs to no line, as for a
    // key that is missing.
    std::string finding;     // after "FILE:"
    // The status of the whole check, not the severity of this finding: an error elsewhere in the
    // output makes it 1 even where the expected finding is a warning.
    int status;
};

TEST_F(SysopTest, CheckReportsEachIniFindingWithItsLine) {
    // Longer than the 59 characters a run keeps of the tear line, so the expected finding has to
    // quote 59 of these 70.
    const std::string big(70, 'x');
    const std::vector<IniCase> cases = {
        {"word for a number", 1, "SECURITY1 = twenty-five",
         "1: error: SECURITY1 = \"twenty-five\" is not a number: a run reads it as 0, so tier 1 is inactive; write "
         "the value in decimal digits", 1},
        {"cut to the value size", 1, "SECURITY1 = 123456789",
         "1: error: SECURITY1 = 123456789 is longer than the 5 characters a run keeps: it reads \"12345\", that is "
         "12345; use a value of at most 5 characters", 1},
        {"low 16 bits kept", 5, "FILERATIO1 = -1",
         "5: error: FILERATIO1 = -1 does not fit: a run keeps its low 16 bits, 65535; use a value from 0 to 65535", 1},
        {"text after the digits", 6, "FILERATIO2 = 10x",
         "6: warning: a run ignores \"x\" after the digits of FILERATIO2; leave only the number", 0},
        {"inline comment", 9, "MSGAREA = 1 ; the sysop area",
         "9: warning: the comment \"; the sysop area\" is taken as part of MSGAREA's value; put the comment on a "
         "line of its own", 0},
        {"area that is a name", 9, "MSGAREA = general",
         "9: error: MSGAREA = \"general\" is not a number: a run reads it as 0, so notifications go to message area "
         "0; write the value in decimal digits", 1},
        {"misspelled key", 3, "SECURTY3 = 40",
         "3: warning: \"SECURTY3\" is not a TOLVANE.INI key, so a run never reads it; did you mean SECURITY3?", 0},
        {"key missing", 3, "; no third tier",
         " warning: SECURITY3 is not set: a run takes 0, so tier 3 is inactive; add a line SECURITY3 = VALUE", 0},
        {"line without =", 3, "SECURITY3 40",
         "3: warning: \"SECURITY3 40\" sets nothing: it has no '='; write KEY = VALUE, or start a comment with ';'", 0},
        {"key set twice", 3, "SECURITY2 = 35",
         "3: warning: SECURITY2 is set again: a run reads line 2 and ignores this one; remove one of the two lines", 0},
        {"tier below 1", 4, "SECURITY4 = 0",
         "4: warning: tier 4 is inactive: SECURITY4 is 0, below 1; set SECURITY4 to a level of 1 or more to use the "
         "tier", 0},
        // Level 9, one below the misplaced tier, has no limits row either: an error.
        {"tiers out of order", 3, "SECURITY3 = 10",
         "3: warning: the tiers are out of order: SECURITY3 (10) is below SECURITY2 (30); number the tiers from the "
         "lowest level up", 1},
        {"tier repeated", 2, "SECURITY2 = 20",
         "2: warning: SECURITY2 repeats SECURITY1 (20): tier 2 never changes a caller; give each tier a level of its "
         "own", 0},
        {"long tear line", 10, "TEARLINE = " + big,
         "10: warning: TEARLINE is 70 characters long; a run keeps the first 59, \"" + std::string(59, 'x') +
             "\"; shorten it to at most 59 characters", 0},
    };
    for (const IniCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> ini = kCleanIni;
        ini[c.line - 1] = c.replacement;
        WriteIni(ini);
        const ProgramResult check = Check();
        const std::string expected = Ini().string() + ":" + c.finding;
        const std::vector<std::string> lines = Lines(check.out);
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << check.out;
        EXPECT_EQ(check.status, c.status) << check.out;
    }
}

TEST_F(SysopTest, CheckReportsEachFindingOfTheLimitsCallersAndTemplates) {
    const struct {
        const char* name;
        std::string sql;       // run on bbs.db, when not empty
        std::string upBytes;   // written to ratio.up, when not empty
        // The full output line, with placeholders for the paths. They can be filled in only inside
        // the loop, once the case has a directory.
        std::string finding;
    } cases[] = {
        {"tier level without a row", "DELETE FROM limits WHERE level = 30", "",
         "{db}: error: tier 2: level 30 (SECURITY2) has no limits row: callers there end every run early and are "
              "never lowered; add a limits row for level 30"},
        {"level below a tier without a row", "DELETE FROM limits WHERE level = 39", "",
         "{db}: error: tier 3: level 39 (SECURITY3 - 1) has no limits row: callers there end every run early and "
              "are never raised; add a limits row for level 39"},
        {"tier level with ratio 0", "UPDATE limits SET ratio_percent = 0 WHERE level = 19", "",
         "{db}: error: tier 1: level 19 (SECURITY1 - 1) has ratio_percent 0 in its limits row (position 2, level "
              "19): callers there keep no ratio, end every run early and are never raised; give the row a "
              "ratio_percent from 1 to 99"},
        {"level listed twice", "INSERT INTO limits VALUES(11, 20, 5, 5, 5)", "",
         "{db}: warning: limits level 20 is listed at positions 3 and 11: a run uses position 3 only; remove the "
              "row at position 11"},
        {"ratio of 100", "UPDATE limits SET ratio_percent = 100 WHERE level = 10", "",
         "{db}: warning: limits row position 1, level 10 has ratio_percent 100: the statistics box grows a column; "
              "use a ratio_percent from 1 to 99"},
        {"free amount above 32767", "UPDATE limits SET free_download_kb = 32768 WHERE level = 10", "",
         "{db}: warning: limits row position 1, level 10 has free_download_kb 32768, above 32767: the statistics box "
              "prints the free amount as a signed figure, laid out for -32768 to 32767; use a free_download_kb of at most 32767"},
        {"callers without a row",
         "INSERT INTO users(name, security_level) VALUES('Al', 15), ('Bo', 15), ('Cy', 15), ('Di', 15)", "",
         "{db}: error: 4 callers are at level 15, which has no limits row (\"Al\", \"Bo\", \"Cy\" and 1 more): "
              "their runs end early; add a limits row for level 15 or move the callers to a level that has one"},
        {"read-only bbs.db without the lookup indexes", "DROP INDEX users_name_nocase", "",
         "{db}: warning: bbs.db lacks the lookup index users_name_nocase and cannot be written, so no run adds it: "
         "every lookup of a caller or a recipient reads the whole table; let one run write bbs.db and its folder, "
         "and it adds the indexes"},
        {"bbs.db without its limits table", "DROP TABLE limits", "",
         "{db}: error: a run cannot use bbs.db: {db}: no table limits; repair bbs.db; its schema is in the README"},
        {"template in UTF-8", "", "Dzi\xC4\x99kujemy!\r\n",
         "{up}: warning: the template is UTF-8 text, not CP437: its accents and lines show as two or three wrong "
              "characters each; convert it: iconv -f UTF-8 -t CP437 {up} > {up}.cp437 && mv {up}.cp437 {up}"},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The changes are not undone, so each case needs a directory of its own: after one case
        // drops the limits table, the next could find nothing else.
        FreshBbs("case" + std::to_string(++number));
        if (!c.sql.empty()) Sql(Db(), c.sql);
        if (!c.upBytes.empty()) WriteBytes(bbs_ / "system" / "ratio.up", c.upBytes);
        // A writable bbs.db gets missing indexes from its next run: only a
        // read-only one is a finding.
        if (c.sql.starts_with("DROP INDEX")) {
            ASSERT_EQ(Check().status, 0);
            fs::permissions(Db(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        const ProgramResult check = Check();
        const std::vector<std::string> lines = Lines(check.out);
        const std::string finding = Placed(c.finding);
        EXPECT_NE(std::find(lines.begin(), lines.end(), finding), lines.end()) << finding << "\n" << check.out;
        // A read-only bbs.db is an error of its own, besides the indexes.
        const bool error = finding.find(": error: ") != std::string::npos || c.sql.starts_with("DROP INDEX");
        // The status follows from the severity written in the expected finding, so the table needs
        // no column for it. The index case is the exception, as its finding is a warning but the
        // read-only file beside it is an error.
        EXPECT_EQ(check.status, error ? 1 : 0) << check.out;
    }
}

TEST_F(SysopTest, CheckReadsEveryCallerRowAsARunDoes) {
    // Rows that audit lists as "cannot run", grouped by the kind of fault,
    // each kind with its count and its first three names.
    Sql(Db(), "INSERT INTO users VALUES('Eve', 20, 'ten', 1, 1, 1, 1), ('Ada', 20, 'x', 1, 1, 1, 1), "
              "('Bea', 20, 'y', 1, 1, 1, 1), ('Cid', 20, 'z', 1, 1, 1, 1), ('Nu', 20, 1, 1, 1, 1, -40000), "
              "('Big', 70000, 1, 1, 1, 1, 1)");
    const ProgramResult check = Check();
    EXPECT_EQ(check.status, 1);
    const std::vector<std::string> lines = Lines(check.out);
    // Added after Placed has done its work, since it names the BBS directory itself, for which
    // Placed has no token.
    const std::string rewrite = " (tolvane import " + bbs_.string() + " FILE.csv --update writes over a caller's row)";
    // Four rows hold text in num_downloads. Eve was inserted first, yet the finding names Ada, Bea
    // and Cid and counts her as the one more, so the names are listed in alphabetical order. Nu's
    // -40000 lies below -32768, and Big's 70000 above 65535.
    for (const std::string& finding : {
             Placed("{db}: error: 4 callers cannot run: num_downloads is not an integer (\"Ada\", \"Bea\", \"Cid\" "
                    "and 1 more): every run of theirs is refused, with nothing changed; set num_downloads in their "
                    "rows to a whole number from 0 to 4294967295") + rewrite,
             Placed("{db}: error: 1 caller cannot run: minutes_left is outside -32768..32767 (\"Nu\"): every run of "
                    "theirs is refused, with nothing changed; set minutes_left in their rows to a whole number from "
                    "-32768 to 32767") + rewrite,
             // A level outside 16 bits is the row's fault: no limits row can have it.
             Placed("{db}: error: 1 caller cannot run: security_level is outside 0..65535 (\"Big\"): every run of "
                    "theirs is refused, with nothing changed; set security_level in their rows to a level from 0 to "
                    "65535 that has a limits row") + rewrite,
         })
        EXPECT_NE(std::find(lines.begin(), lines.end(), finding), lines.end()) << finding << "\n" << check.out;
    // The finding for callers without a limits row would say "level 70000". Its absence shows that
    // a row already refused for its level is not counted there a second time.
    EXPECT_EQ(check.out.find("level 70000"), std::string::npos) << check.out;
    const ProgramResult audit = RunTolvane({"audit", bbs_.string(), "--format", "csv"});
    const std::vector<std::string> rows = Lines(audit.out);
    // audit has to refuse the same rows. The names cover each of the three kinds of fault, the
    // text in num_downloads twice.
    for (const std::string name : {"Eve", "Ada", "Nu", "Big"})
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const std::string& row) {
            // The comma after the name makes the match end at the field, so a short name such as
            // Nu cannot match a longer one that begins with it.
            return row.starts_with(name + ",") && row.find(",refused,") != std::string::npos;
        })) << name << "\n" << audit.out;
}

TEST_F(SysopTest, CheckFindsABbsDbAndANodeLockThatRunsCannotWrite) {
    // A run as root leaves a LOCK that the BBS's own user cannot open.
    ASSERT_EQ(Run(kSam).status, 0);
    // The run above was on node 1 and left this lock. Without that run there would be no file to
    // take the write permission from.
    const fs::path lock = bbs_ / "msgtmp" / "1" / "LOCK";
    ASSERT_TRUE(fs::exists(lock));
    fs::permissions(lock, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(Db(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // As root, the check runs as nobody over a directory nobody owns: the
    // user a door would run as.
    ChildSetup setup;
    // The name the finding must print for the user who runs tolvane: nobody in the branch for
    // root, otherwise the value of USER, with root standing in when USER is unset.
    std::string user = "root";
    if (::geteuid() == 0) {
        setup.user = 65534;
        user = "nobody";
        // The program copied for the other user and the BBS directory both lie under base_, so
        // that user must be able to pass through it.
        fs::permissions(base_, fs::perms::all);
        // The chown is not recursive: the directory goes to nobody, while the lock inside stays
        // with root. That is why the finding names root as the owner and nobody as the user who
        // may not write. The capital X gives search permission on folders without making plain
        // files executable.
        ASSERT_EQ(::system(("chmod -R a+rX '" + bbs_.string() + "' && chmod a-w '" + lock.string() + "' '" +
                            Db().string() + "' && chown nobody '" + bbs_.string() + "'").c_str()), 0);
        // check asks the module beside the program what a lowering does.
        setup.program = CopyProgramAndModule(base_ / "program", TOLVANE_MODULE_PATH).program;
    } else {
        user = ::getenv("USER") ? ::getenv("USER") : user;
    }
    const ProgramResult check = RunTolvaneWithin(std::chrono::seconds(60), {"check", bbs_.string()}, setup);
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    const std::vector<std::string> lines = Lines(check.out);
    // The lock belongs to whoever ran the test's first run. As root that differs from the user
    // checked for; otherwise it is the same user, who owns the file but has lost the write
    // permission on it.
    const std::string owner = ::geteuid() == 0 ? "root" : user;
    for (const std::string& finding : {
             Placed("{db}: error: bbs.db has no write permission: every run that changes a caller fails, saving "
                    "nothing; let the user who runs tolvane write bbs.db and its folder (chown, or chmod u+w)"),
             lock.string() + ": error: the lock of node 1 belongs to " + owner + ", and " + user +
                 " may not write it: every run on node 1 fails before it starts; remove it (the next run on the node "
                 "makes it again), or chown " + user + " " + lock.string(),
         })
        EXPECT_NE(std::find(lines.begin(), lines.end(), finding), lines.end()) << finding << "\n" << check.out;
}

// The web view runs check as a user of its own, who may read the BBS
// directory but not write it: who may write is the question for the user
// the runs run as, the directory's owner.
TEST_F(SysopTest, CheckJudgesWhoMayWriteForTheDirectorysOwnerNotForTheUserWhoChecks) {
    if (::geteuid() != 0) GTEST_SKIP() << "skipped: files of two other users need root";
    ASSERT_EQ(Run(kSam).status, 0);
    // The BBS runs as daemon; a run as root left node 1's lock, which daemon cannot write.
    fs::permissions(base_, fs::perms::all);
    const fs::path lock = bbs_ / "msgtmp" / "1" / "LOCK";
    // The order matters. The recursive chown gives the whole tree to daemon, and only then does
    // the lock go back to root, with mode 644, so that daemon can read it but not write it.
    ASSERT_EQ(::system(("chmod -R a+rX '" + bbs_.string() + "' && chown -R daemon '" + bbs_.string() +
                        "' && chown root '" + lock.string() + "' && chmod 644 '" + lock.string() + "'").c_str()), 0);
    ChildSetup nobody;
    nobody.user = 65534;
    nobody.program = CopyProgramAndModule(base_ / "program", TOLVANE_MODULE_PATH).program;
    const ProgramResult check = RunTolvaneWithin(std::chrono::seconds(60), {"check", bbs_.string()}, nobody);
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    const std::vector<std::string> lines = Lines(check.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        lock.string() + ": error: the lock of node 1 belongs to root, and daemon may not write it: every "
                                        "run on node 1 fails before it starts; remove it (the next run on the node "
                                        "makes it again), or chown daemon " + lock.string()),
              lines.end())
        << check.out;
    // The user who runs the check must not be named at all. A finding about what nobody may write
    // would describe the onlooker instead of the user the runs belong to.
    EXPECT_EQ(check.out.find("nobody"), std::string::npos) << check.out;
    // The error is the lock; the warning is the one on tier 4 that a fresh directory brings. A
    // bbs.db judged by the rights of nobody would have added a second error.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "1 error, 1 warning"), lines.end()) << check.out;
    // Run by the owner itself, the check finds the same.
    ChildSetup daemon = nobody;
    // Has to be the uid of the account that chown named daemon above, or this check would not run
    // as the directory's owner.
    daemon.user = 1;
    EXPECT_EQ(RunTolvaneWithin(std::chrono::seconds(60), {"check", bbs_.string()}, daemon).out, check.out);
}

// What keeps a check from reading bbs.db is named, with what to do about
// it: not every bbs.db that cannot be read needs repair.
TEST_F(SysopTest, CheckNamesWhatKeepsItFromReadingBbsDb) {
    ChildSetup setup;
    std::string user = ::getenv("USER") ? ::getenv("USER") : "root";
    fs::permissions(base_, fs::perms::all);
    if (::geteuid() == 0) {
        setup.user = 65534;
        user = "nobody";
        setup.program = CopyProgramAndModule(base_ / "program", TOLVANE_MODULE_PATH).program;
        ASSERT_EQ(::system(("chmod -R a+rX '" + bbs_.string() + "'").c_str()), 0);
    }
    // Runs check and returns its first finding of severity error on bbs.db, passing over warnings
    // on the same file such as the one on tier 4. When there is none, it records a failure and
    // returns a null value.
    const auto findingOnDb = [&] {
        const ProgramResult check = RunTolvaneWithin(std::chrono::seconds(60), {"check", bbs_.string(), "--format", "json"}, setup);
        EXPECT_EQ(check.status, 1) << check.err;
        const json report = json::parse(check.out);
        for (const json& finding : report["findings"])
            if (finding["file"] == Db().string() && finding["severity"] == "error") return finding;
        ADD_FAILURE() << "no error on bbs.db: " << check.out;
        return json();
    };
    // A bbs.db that the user who checks may not read.
    fs::permissions(Db(), fs::perms::none);
    json finding = findingOnDb();
    // Only here are both names in the text known: nobody checks, and root owns the folder. For an
    // ordinary user, who is both, the status and the error looked up by the lambda are what is
    // tested.
    if (::geteuid() == 0) {
        EXPECT_EQ(finding["problem"], "nobody may not read bbs.db: " + Db().string() +
                                          ": cannot open: unable to open database file");
        EXPECT_EQ(finding["remedy"], "let nobody read bbs.db and search its folder (chmod, chgrp or setfacl), or run "
                                     "check as root, who owns the folder");
    }
    // Makes bbs.db readable again, as otherwise the next case would meet this same error and never
    // get as far as the log.
    fs::permissions(Db(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

    // A log that holds changes, left by a node that ended without closing
    // bbs.db, without the shared memory that a reader must make beside it.
    Sql(Db(), "PRAGMA journal_mode=WAL");
    // The write-ahead log has to outlive its writer. An ordinary close of the last connection
    // folds the log into bbs.db and deletes it, so a child process makes the change, with
    // automatic checkpoints off, and leaves through _exit with the connection still open. _exit
    // also keeps the child from running the exit handlers it shares with the test program.
    const pid_t writer = ::fork();
    if (writer == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(Db().c_str(), &db);
        sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0; UPDATE users SET minutes_left = 1", nullptr, nullptr, nullptr);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    // Confirms the setup: if the log were empty, no change would be waiting in it and the finding
    // below would have no cause.
    ASSERT_GT(fs::file_size(Db().string() + "-wal"), 0u);
    // A reader now has to make the -shm file again, and the chmod that follows takes away the
    // write permission on the folder that this needs.
    fs::remove(Db().string() + "-shm");
    ASSERT_EQ(::system(("chmod -R a+r '" + bbs_.string() + "' && chmod a-w '" + bbs_.string() + "'").c_str()), 0);
    finding = findingOnDb();
    // Given back as soon as the check is done, since removing files from a folder needs write
    // permission on it.
    ASSERT_EQ(::system(("chmod u+w '" + bbs_.string() + "'").c_str()), 0);
    EXPECT_EQ(finding["problem"], user + " cannot read the write-ahead log of bbs.db here: " + Db().string() +
                                      ": its write-ahead log " + Db().string() + "-wal holds changes, which can be "
                                      "read only through " + Db().string() + "-shm, and that file is missing and "
                                      "cannot be made here (Permission denied)");
    EXPECT_NE(finding["remedy"].get<std::string>().find("let a run fold the log into bbs.db"), std::string::npos)
        << finding;
}

TEST_F(SysopTest, EveryCommandThatOnlyReadsReadsAWalBbsDbAsAReadOnlyUserAndOnAReadOnlyMount) {
    ASSERT_EQ(Run(kSam).status, 0);
    Sql(Db(), "PRAGMA journal_mode=WAL");
    // None of these changes the directory; run is among them only because of --dry-run. Results
    // are matched to commands by index.
    const std::vector<std::vector<std::string>> commands = {
        {"audit", bbs_.string(), "--format", "csv"},
        {"check", bbs_.string(), "--format", "json"},
        {"history", bbs_.string(), "--format", "csv"},
        {"messages", bbs_.string(), "--format", "csv"},
        {"run", bbs_.string(), "--user", "Ann Upload", "--dry-run", "--no-pause", "--screen", "plain"},
    };
    // The baseline, taken while bbs.db can still be written. Sam's run came before it, so history
    // and messages have a row to show, and an empty listing cannot pass for a correct one.
    std::vector<ProgramResult> writable;
    for (const std::vector<std::string>& command : commands) writable.push_back(RunTolvane(command));
    // As after a node's run: the last connection that may write folds the
    // log in and removes it, and its shared memory with it.
    Sql(Db(), "SELECT count(*) FROM users");
    // Confirms the starting point: bbs.db is in WAL mode with neither file beside it. A reader
    // that depended on finding them there, or on making them, would fail below.
    ASSERT_FALSE(fs::exists(Db().string() + "-wal"));
    ASSERT_FALSE(fs::exists(Db().string() + "-shm"));

    // One way to lose write access: another user, given by setup, or a wrapper command, given by
    // words. The two can be had independently, so a machine that offers just one of them still
    // tests that one.
    struct Way {
        std::string what;
        ChildSetup setup;
        std::vector<std::string> words;  // run by these first
    };
    std::vector<Way> ways;
    fs::permissions(base_, fs::perms::all);
    ASSERT_EQ(::system(("chmod -R a+rX '" + bbs_.string() + "'").c_str()), 0);
    if (::geteuid() == 0) {
        Way nobody{"as nobody", {}, {}};
        nobody.setup.user = 65534;
        nobody.setup.program = CopyProgramAndModule(base_ / "program", TOLVANE_MODULE_PATH).program;
        ways.push_back(nobody);
    }
    if (const std::vector<std::string> words = ReadOnlyMountWords(bbs_); !words.empty())
        ways.push_back({"on a read-only mount", {}, words});
    else
        std::cout << "skipped: this machine gives no mount namespace to mount the directory read-only in\n";
    if (ways.empty()) GTEST_SKIP() << "skipped: neither another user nor a read-only mount can be had here";
    for (const Way& way : ways)
        for (std::size_t i = 0; i < commands.size(); ++i) {
            std::vector<std::string> args = commands[i];
            ChildSetup setup = way.setup;
            if (!way.words.empty()) {
                // The command line is put together from back to front. With the wrapper words w,
                // a, b and the arguments check DIR, it becomes a b tolvane check DIR, and w is the
                // program started. Inserting in the other order would put the wrapper's words
                // after tolvane.
                args.insert(args.begin(), TolvaneProgram());
                args.insert(args.begin(), way.words.begin() + 1, way.words.end());
                setup.program = way.words.front();
            }
            const ProgramResult read = RunTolvaneWithin(std::chrono::seconds(60), args, setup);
            EXPECT_EQ(read.status, writable[i].status) << way.what << ": " << commands[i][0] << "\n" << read.err;
            // The screen of the dry run, and check's findings, are what they are where bbs.db can be written.
            EXPECT_EQ(read.out, writable[i].out) << way.what << ": " << commands[i][0] << "\n" << read.err;
        }
}

TEST_F(SysopTest, CheckOfMissingFilesAndItsExitStatuses) {
    // A missing template is an error and an empty one only a warning, although the caller gets the
    // tear line alone either way. The test sets up both at once, and the error decides the status
    // of 1.
    fs::remove(bbs_ / "system" / "ratio.dwn");
    WriteBytes(bbs_ / "system" / "ratio.up", "");
    ProgramResult check = Check();
    std::vector<std::string> lines = Lines(check.out);
    const std::string dwn = (bbs_ / "system" / "ratio.dwn").string();
    const std::string up = (bbs_ / "system" / "ratio.up").string();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        dwn + ": error: the template is missing: callers who are lowered get a message of the tear "
                              "line alone; write the message text to " + dwn),
              lines.end())
        << check.out;
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        up + ": warning: the template is empty: callers who are raised get a message of the tear "
                             "line alone; write the message text to " + up),
              lines.end());
    EXPECT_EQ(check.status, 1);

    fs::remove(Ini());
    check = Check({"--format", "json"});
    EXPECT_EQ(check.status, 1);
    const json report = ParseJson(check.out);
    ASSERT_GE(report["findings"].size(), 1u);
    // The missing INI has to come first, ahead of the findings on the two templates, which are
    // still missing and empty here. Its line is null because there is no file to have a line.
    EXPECT_EQ(report["findings"][0],
              json({{"severity", "error"}, {"file", Ini().string()}, {"line", nullptr},
                    {"problem", "there is no TOLVANE.INI: every run ends early on the caller's error screen"},
                    {"remedy", "create it; tolvane init writes a commented one to copy from"}}));

    // --ini checks another file in place of the directory's own.
    const fs::path other = base_ / "other.ini";
    std::string text;
    for (const std::string& line : kCleanIni) text += line + "\n";
    WriteBytes(other, text);
    // The templates are repaired first, as the missing one would fail the check whatever the INI
    // held. The directory's own TOLVANE.INI stays deleted, so a status of 0 shows that the file
    // given with --ini is read in its place.
    WriteBytes(bbs_ / "system" / "ratio.dwn", "Lowered.\r\n");
    WriteBytes(up, "Raised.\r\n");
    EXPECT_EQ(Check({"--ini", other.string()}).status, 0);
    // Warnings only: a pass, unless --strict.
    WriteBytes(other, text + "EXTRA = 1\n");
    EXPECT_EQ(Check({"--ini", other.string()}).status, 0);
    EXPECT_EQ(Check({"--ini", other.string(), "--strict"}).status, 1);
    // A command line that cannot be used ends with 2, which keeps it apart from the 1 of a check
    // that found something.
    EXPECT_EQ(Check({"--format", "xml"}).status, 2);
    EXPECT_EQ(RunTolvane({"check"}).status, 2);
}

// --- history and log ---------------------------------------------------------

TEST_F(SysopTest, HistoryKeepsOneRowPerSavedChange) {
    const struct {
        const char* user;
        // Sam's 62 minutes are the 60 of the limits row after level 20's plus 2. Ben and Cleo are
        // lowered too, but their minutes stay as they were.
        std::int64_t oldLevel, newLevel, minutesBefore, minutesAfter;
        const char* ratio;  // nullptr: no row
    } cases[] = {
        {"Ann Upload", 19, 20, 40, 40, "kept"},
        {kSam.c_str(), 20, 19, 45, 62, "both"},
        {"Ben Files", 30, 29, 100, 100, "files"},
        {"Cleo Kbytes", 40, 39, 150, 150, "kbytes"},
        {"Dot Steady", 10, 10, 30, 30, nullptr},
        {"Sid Sysop", 100, 100, 240, 240, nullptr},
    };
    // The runs all come before the full listing is read, so its rows must follow the order of the
    // cases: Ann, Sam, Ben, Cleo. Dot and Sid keep their levels and leave no row.
    for (const auto& c : cases) ASSERT_EQ(Run(c.user, {"--node", "3"}).status, 0) << c.user;
    const json rows = History();
    // Counts through the full listing and moves on only for cases that leave a row. That it ends
    // at rows.size() shows that no run left a row too many.
    std::size_t next = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        const json mine = History({"--user", c.user});
        if (c.ratio == nullptr) {
            EXPECT_EQ(mine, json::array());
            continue;
        }
        ASSERT_EQ(mine.size(), 1u);
        ASSERT_LT(next, rows.size());
        const json& row = rows[next++];
        EXPECT_EQ(row, mine[0]) << "the full listing is oldest first";
        EXPECT_EQ(row["user_name"], c.user);
        EXPECT_EQ(row["node"], 3);
        EXPECT_EQ(row["old_level"], c.oldLevel);
        EXPECT_EQ(row["new_level"], c.newLevel);
        EXPECT_EQ(row["minutes_before"], c.minutesBefore);
        EXPECT_EQ(row["minutes_after"], c.minutesAfter);
        EXPECT_EQ(row["ratio"], c.ratio);
        EXPECT_TRUE(MatchesShape(row["changed_at"].get<std::string>(), "####-##-##T##:##:##Z")) << row;
    }
    EXPECT_EQ(next, rows.size());
    // Row 1 is Sam's, the second case. The history keeps the transfer figures the change was based
    // on, not just the levels.
    EXPECT_EQ(rows[1]["kb_downloaded"], 1500);
    EXPECT_EQ(rows[1]["num_downloads"], 30);
    EXPECT_EQ(rows[1]["kb_uploaded"], 200);
    EXPECT_EQ(rows[1]["num_uploads"], 4);
}

// A module made before run reports says what its run did through its
// preview, asked just before the run: the same early ends and history rows.
TEST_F(SysopTest, AModuleWithoutRunReportsIsJudgedByItsPreview) {
    const std::vector<std::string> older = {"--module", TOLVANE_TEST_PREVIEW_ONLY_MODULE};
    const struct {
        const char* user;
        const char* ratio;
    } changed[] = {{kSam.c_str(), "both"}, {"Ben Files", "files"}, {"Cleo Kbytes", "kbytes"}, {"Ann Upload", "kept"}};
    for (const auto& c : changed) {
        SCOPED_TRACE(c.user);
        ASSERT_EQ(Run(c.user, older).status, 0);
        const json mine = History({"--user", c.user});
        ASSERT_EQ(mine.size(), 1u);
        EXPECT_EQ(mine[0]["ratio"], c.ratio);
    }
    const std::string early = "tolvane: ran TOLVANE for Sid Sysop on node 1 (the module ended the run early: ";
    EXPECT_EQ(Lines(Run("Sid Sysop", older).err)[0], early + "the ratio of level 100 is 0)");
    // Comes last, because without the INI the runs above would have ended early and changed no
    // level. Sid's level still has a ratio of 0, yet the reason given is now the missing file.
    fs::remove(Ini());
    EXPECT_EQ(Lines(Run("Sid Sysop", older).err)[0], early + Placed("no TOLVANE.INI at {ini}") + ")");
}

TEST_F(SysopTest, HistoryListsAsTableCsvAndJsonAndFilters) {
    ASSERT_EQ(Run(kSam).status, 0);
    ASSERT_EQ(Run("Ann Upload").status, 0);
    const ProgramResult csv = RunTolvane({"history", bbs_.string(), "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const std::vector<std::string> lines = Lines(csv.out);
    ASSERT_EQ(lines.size(), 3u) << csv.out;
    // Lines splits at the line feed and leaves the carriage return of each CSV record in place,
    // which is why the expected lines end in \r.
    EXPECT_EQ(lines[0],
              "changed_at,node,user_name,old_level,new_level,minutes_before,minutes_after,num_downloads,"
              "kb_downloaded,num_uploads,kb_uploaded,ratio\r");
    EXPECT_TRUE(MatchesShape(lines[1], "####-##-##T##:##:##Z,1,Sam Sample,20,19,45,62,30,1500,4,200,both\r"))
        << lines[1];
    const ProgramResult table = RunTolvane({"history", bbs_.string(), "--user", "ann upload"});
    // The heading and one row. The filter ignores case, as "ann upload" finds the changes of Ann
    // Upload.
    ASSERT_EQ(Lines(table.out).size(), 2u) << table.out;
    EXPECT_NE(table.out.find("Ann Upload"), std::string::npos);
    EXPECT_EQ(History({"--since", "2000-01-01"}).size(), 2u);
    EXPECT_EQ(History({"--since", "2999-01-01"}), json::array());
    // A name not in bbs.db is an error with status 1, whereas a known caller without changes gets
    // an empty listing and status 0.
    const ProgramResult nobody = RunTolvane({"history", bbs_.string(), "--user", "Nobody"});
    EXPECT_EQ(nobody.status, 1);
    EXPECT_NE(nobody.err.find("no caller named \"Nobody\""), std::string::npos) << nobody.err;
}

TEST_F(SysopTest, HistoryAndMessagesInCsvWriteANameThatLooksLikeAFormulaAsTextAndFiguresAsTheyAre) {
    // A caller over both ratios, with minutes below zero.
    const std::string formula = "=1+cmd|calc!A0";
    // The values in order: name, level 20, 30 downloads, 1500 KB downloaded, 4 uploads, 200 KB
    // uploaded, -5 minutes left. Apart from the name and the minutes they are Sam's figures, so
    // the run lowers this caller as well.
    Sql(Db(), "INSERT INTO users VALUES('" + formula + "', 20, 30, 1500, 4, 200, -5)");
    ASSERT_EQ(Run(formula).status, 0);
    const std::vector<std::string> history = Lines(RunTolvane({"history", bbs_.string(), "--format", "csv"}).out);
    ASSERT_EQ(history.size(), 2u);
    // The apostrophe makes a spreadsheet take the name as text instead of working it out as a
    // formula. The -5 gets none, although it starts with a minus sign: it is a figure, and a
    // script has to be able to read it as one.
    EXPECT_TRUE(MatchesShape(history[1], "####-##-##T##:##:##Z,1,'" + formula + ",20,19,-5,62,30,1500,4,200,both\r"))
        << history[1];
    const std::vector<std::string> messages = Lines(RunTolvane({"messages", bbs_.string(), "--format", "csv"}).out);
    ASSERT_GE(messages.size(), 2u);
    // The message body holds line breaks inside its quotes, so splitting the output into lines
    // cuts the record after the first line of the body. The closing quote comes in a later line.
    EXPECT_TRUE(MatchesShape(messages[1], "1,####-##-##T##:##:##Z,1,1,TOLVANE,'" + formula +
                                              ",You exceeded your Ratio,\"Dear caller,\r"))
        << messages[1];
    EXPECT_EQ(History()[0]["user_name"], formula) << "JSON holds the name as it is";
}

TEST_F(SysopTest, AnOlderBbsDbGetsTheHistoryTableAndKeepsTheRest) {
    Sql(Db(), "DROP TABLE level_changes");
    // Joins the names and levels into one string, so that a single comparison later shows a lost
    // caller or a changed level.
    const std::string before = SqlText(Db(), "SELECT group_concat(name || security_level) FROM users");
    EXPECT_EQ(RunTolvane({"history", bbs_.string()}).out, "No level changes.\n");
    // Dot's level does not change, so this run has no history row to save and must add the table
    // and its index all the same. It also leaves the levels alone, which the comparison with the
    // earlier state relies on.
    ASSERT_EQ(Run("Dot Steady").status, 0);
    EXPECT_EQ(SqlInteger(Db(), "SELECT count(*) FROM sqlite_master WHERE name = 'level_changes'"), 1);
    EXPECT_EQ(SqlInteger(Db(), "SELECT count(*) FROM sqlite_master WHERE name = 'level_changes_by_user'"), 1);
    EXPECT_EQ(SqlText(Db(), "SELECT group_concat(name || security_level) FROM users"), before);
    ASSERT_EQ(Run(kSam).status, 0);
    EXPECT_EQ(History().size(), 1u);
}

TEST_F(SysopTest, AFailedSaveKeepsNothingOfTheRunAndLogsOneLineOfWhy) {
    // The history row is saved with the level: a failure of either keeps neither.
    const struct {
        const char* table;
    } cases[] = {{"users"}, {"level_changes"}};
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        FreshBbs("case" + std::to_string(++number));
        // The trigger makes SQLite itself refuse the save: the UPDATE that stores the new level in
        // one case, the INSERT of the history row in the other. The text given to RAISE comes back
        // as the error message, which the log line has to quote.
        Sql(Db(), std::string("CREATE TRIGGER frozen BEFORE ") + (std::string(c.table) == "users" ? "UPDATE" : "INSERT") +
                      " ON " + c.table + " BEGIN SELECT RAISE(ABORT, 'frozen by the sysop'); END");
        // Leaves a file beside the hook if it is ever started, since $0 is the path of the script
        // itself.
        WriteHook("RATIO_DW", "touch \"$0.ran\"");
        const ProgramResult run = Run(kSam, {"--node", "2"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(SqlInteger(Db(), "SELECT count(*) FROM level_changes"), 0);
        EXPECT_EQ(SqlInteger(Db(), "SELECT count(*) FROM messages"), 0);
        EXPECT_EQ(SqlInteger(Db(), "SELECT security_level FROM users WHERE name = 'Sam Sample'"), 20);
        const std::vector<std::string> log = LogLines();
        ASSERT_EQ(log.size(), 1u) << ReadBytes(Log());
        EXPECT_TRUE(MatchesShape(log[0],
                                 "####-##-## ##:##:## node 2: tolvane: nothing of the run for Sam Sample was saved: "
                                 "the run's result could not be saved: " +
                                     Db().string() + ": frozen by the sysop"))
            << log[0];
        EXPECT_FALSE(fs::exists(bbs_ / "actions" / "RATIO_DW.ran")) << "a hook ran for a change that was not saved";
    }
}

TEST_F(SysopTest, EveryRunOfACallerLeavesALogLine) {
    ASSERT_EQ(Run(kSam).status, 0);
    ASSERT_EQ(Run("Dot Steady").status, 0);
    ASSERT_EQ(Run("Sid Sysop").status, 0);
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 3u) << ReadBytes(Log());
    // A change of level is logged under TOLVANE; a run without a change and one that ended early
    // are logged under tolvane. A search for the change lines alone can rely on the capitals.
    EXPECT_TRUE(MatchesShape(log[0], "####-##-## ##:##:## node 1: TOLVANE: Sam Sample Degraded to sec.level 19"));
    EXPECT_TRUE(MatchesShape(log[1],
                             "####-##-## ##:##:## node 1: tolvane: no change for Dot Steady at level 10, 30 minutes "
                             "left; downloaded 100 KB in 5 files, uploaded 50 KB in 2 files"))
        << log[1];
    EXPECT_TRUE(MatchesShape(log[2],
                             "####-##-## ##:##:## node 1: tolvane: the run for Sid Sysop ended early: the ratio of "
                             "level 100 is 0; nothing changed"))
        << log[2];
}

TEST_F(SysopTest, AnEarlyEndSaysWhyInTheSummaryAndTheLog) {
    const struct {
        const char* name;
        std::string sql;
        bool removeIni;
        std::string reason;
        int status;  // only a board without its TOLVANE.INI is not a normal run
    } cases[] = {
        {"no TOLVANE.INI", "", true, "no TOLVANE.INI at {ini}", 3},
        {"no limits row", "UPDATE users SET security_level = 15 WHERE name = 'Sam Sample'", false,
         "level 15 has no limits row", 0},
        {"ratio 0", "UPDATE limits SET ratio_percent = 0 WHERE level = 20", false, "the ratio of level 20 is 0", 0},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshBbs("case" + std::to_string(++number));
        // Filled in after FreshBbs, because {ini} has to give the path in this case's own
        // directory.
        const std::string reason = Placed(c.reason);
        if (!c.sql.empty()) Sql(Db(), c.sql);
        if (c.removeIni) fs::remove(Ini());
        const ProgramResult run = Run(kSam);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(Lines(run.err)[0], "tolvane: ran TOLVANE for Sam Sample on node 1 (the module ended the run early: " +
                                         reason + ")");
        const std::vector<std::string> log = LogLines();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find(": tolvane: the run for Sam Sample ended early: " + reason + "; nothing changed"),
                  std::string::npos)
            << log[0];
    }
}

TEST_F(SysopTest, ARunWaitingForABusyDatabaseSaysSoOnce) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Db().c_str(), &db), SQLITE_OK);
    // An exclusive transaction held by the test itself: the run can neither read nor write bbs.db
    // until the COMMIT below.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    RunningProgram run({"run", bbs_.string(), "--user", kSam, "--screen", "plain"});
    // The lock may be released only after the message has been seen. A COMMIT before that could
    // let the run through without any wait, and the test would prove nothing.
    EXPECT_TRUE(run.WaitForError(" is busy on another node"));
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const ProgramResult result = run.Wait();
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.err);
    // Counts the lines instead of just finding one, so that a message repeated at each new attempt
    // would fail.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find(" is busy") != std::string::npos; }),
              1)
        << result.err;
    EXPECT_EQ(lines[0], "tolvane: " + Db().string() + " is busy on another node; waiting for it (up to 30 s)");
    EXPECT_EQ(SqlInteger(Db(), "SELECT security_level FROM users WHERE name = 'Sam Sample'"), 19);
}

// --- hooks -------------------------------------------------------------------

// What a case does to the hook DIR/actions/RATIO_DW it has written.
using HookSetup = void (*)(const fs::path& hook);

void MakeNotExecutable(const fs::path& hook) { fs::permissions(hook, fs::perms::owner_read | fs::perms::owner_write); }
// The file keeps its execute permission, so the run gets as far as starting it, and it is the
// system that refuses a script without an interpreter line.
void WithoutInterpreterLine(const fs::path& hook) { WriteBytes(hook, "touch \"$0.ran\"\n"); }
// Adds to the mode instead of replacing it: the hook stays executable by its owner, so the write
// permission is the only reason left to refuse it.
void MakeWritableByOthers(const fs::path& hook) { fs::permissions(hook, fs::perms::others_write, fs::perm_options::add); }
// Leaves the hook itself as it was. The folder counts too, because whoever can write it can put
// another file in the hook's place.
void MakeFolderWritableByGroup(const fs::path& hook) {
    fs::permissions(hook.parent_path(), fs::perms::group_write, fs::perm_options::add);
}
void GiveToNobody(const fs::path& hook) { ASSERT_EQ(::chown(hook.c_str(), 65534, 65534), 0); }

TEST_F(SysopTest, HooksRunAfterTheSaveAndNeverChangeTheResult) {
    const std::string hook = "{bbs}/actions/RATIO_DW";
    const struct {
        const char* name;
        std::string body;          // empty: no hook at all
        HookSetup setup;           // nullptr: executable by its owner alone
        std::string outcome;       // in the summary and the log; empty: neither
        // Not the same as having an outcome: a hook without execute permission is named in the
        // summary but gets no log line.
        bool logged;
        bool asRoot = false;       // the case needs root
    } cases[] = {
        {"succeeds", "echo done", nullptr, "exited with status 0", true},
        {"fails", "echo oops; exit 3", nullptr, "exited with status 3", true},
        {"not executable", "exit 0", MakeNotExecutable, "is not executable, so it was not run (chmod +x it to run it)", false},
        {"absent", "", nullptr, "", false},
        {"cannot start", "exit 0", WithoutInterpreterLine, "could not be started: Exec format error (a script needs a first line naming its interpreter, such as #!/bin/sh)", true},
        {"writable by others", "touch \"$0.ran\"", MakeWritableByOthers,
         "was not run: " + hook + " is writable by group or others (chmod go-w " + hook + ")", true},
        {"folder writable by group", "touch \"$0.ran\"", MakeFolderWritableByGroup,
         "was not run: {bbs}/actions is writable by group or others (chmod go-w {bbs}/actions)", true},
        {"owned by another", "touch \"$0.ran\"", GiveToNobody,
         "was not run: " + hook + " is owned by uid 65534, neither the BBS directory's owner (uid 0) nor root "
         "(chown 0 " + hook + ")", true, true},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asRoot && ::geteuid() != 0) continue;  // chown to another user needs root
        FreshBbs("case" + std::to_string(++number));
        const fs::path program = bbs_ / "actions" / "RATIO_DW";
        // init puts an example here. Left in place, it would make the "absent" case one of a hook
        // that is not executable.
        fs::remove(program);
        if (!c.body.empty()) {
            WriteHook("RATIO_DW", c.body);
            if (c.setup != nullptr) c.setup(program);
        }
        std::string outcome = c.outcome;
        for (auto at = outcome.find("{bbs}"); at != std::string::npos; at = outcome.find("{bbs}"))
            outcome.replace(at, 5, bbs_.string());
        const ProgramResult run = Run(kSam, {"--node", "4"});
        EXPECT_EQ(run.status, 0) << run.err;
        // The same in each case, whatever the hook did: the new level is saved before the hook's
        // turn comes, so a failing or refused hook cannot take it back.
        EXPECT_EQ(SqlInteger(Db(), "SELECT security_level FROM users WHERE name = 'Sam Sample'"), 19);
        EXPECT_FALSE(fs::exists(bbs_ / "actions" / "RATIO_DW.ran")) << "a hook that may not run ran";
        const std::string summary = "  action hook     RATIO_DW: " + program.string() + " " + outcome;
        const std::vector<std::string> err = Lines(run.err);
        const bool summarised = std::find(err.begin(), err.end(), summary) != err.end();
        EXPECT_EQ(summarised, !outcome.empty()) << run.err;
        const std::vector<std::string> log = LogLines();
        // The first line is the change of level, the second what became of the hook, which is why
        // log[1] is read below.
        ASSERT_EQ(log.size(), c.logged ? 2u : 1u) << ReadBytes(Log());
        if (c.logged) {
            // The outcome may hold a '#', which the shape takes for a digit.
            const std::string tail = "node 4: tolvane: action RATIO_DW for Sam Sample: " + program.string() + " " + outcome;
            EXPECT_TRUE(log[1].ends_with(tail) &&
                        MatchesShape(log[1].substr(0, log[1].size() - tail.size()), "####-##-## ##:##:## "))
                << log[1];
        }
    }
}

// A hook the system will not start is named in the summary with what to do
// about it; the examples init writes are disabled as shipped, and say so.
TEST_F(SysopTest, AHookThatCannotStartSaysWhatToDo) {
    const struct {
        const char* name;
        std::string script;  // empty: the example init wrote, as it wrote it
        std::string outcome;
    } cases[] = {
        {"no #! line", "exit 0\n",
         "could not be started: Exec format error (a script needs a first line naming its interpreter, such as "
         "#!/bin/sh)"},
        {"a missing interpreter", "#!/nowhere/sh\nexit 0\n",
         "could not be started: No such file or directory (the interpreter its #! line names is not there)"},
        {"the shipped example", "", "is the example tolvane init wrote, disabled as shipped: chmod +x it to use it"},
        {"an edited example", "# mine\n", "is not executable, so it was not run (chmod +x it to run it)"},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshBbs("hook" + std::to_string(++number));
        const fs::path hook = bbs_ / "actions" / "RATIO_DW";
        if (c.script == "# mine\n") {
            // Adding a line changes the text of the example but not its mode. It no longer counts
            // as the example init wrote, so the advice is the general one for a hook that is not
            // executable.
            WriteBytes(hook, ReadBytes(hook) + c.script);
        } else if (!c.script.empty()) {
            WriteBytes(hook, c.script);
            // Without execute permission these scripts would be passed over as not executable, and
            // the failed start that the case is about would never happen.
            fs::permissions(hook, fs::perms::owner_all);
        }
        const ProgramResult run = Run(kSam);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> err = Lines(run.err);
        EXPECT_NE(std::find(err.begin(), err.end(), "  action hook     RATIO_DW: " + hook.string() + " " + c.outcome),
                  err.end())
            << run.err;
    }
}

TEST_F(SysopTest, CheckWarnsOfAHookARunWouldRefuse) {
    const fs::path actions = bbs_ / "actions";
    EXPECT_EQ(Check({"--strict"}).out.find("a run will not run"), std::string::npos) << "the examples of init are safe";
    fs::permissions(actions, fs::perms::others_write, fs::perm_options::add);
    // With both hooks gone, what is left to warn about is the folder, so the finding has to name
    // the folder and not a file in it.
    fs::remove(actions / "RATIO_UP");
    fs::remove(actions / "RATIO_DW");
    ProgramResult check = Check({"--strict"});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_NE(check.out.find(actions.string() + ": warning: a run will not run a hook from this folder: " +
                             actions.string() + " is writable by group or others; chmod go-w " + actions.string()),
              std::string::npos)
        << check.out;
    // Taken back so that the next warning can only come from the hook file's own mode.
    fs::permissions(actions, fs::perms::others_write, fs::perm_options::remove);
    WriteHook("RATIO_DW", "exit 0");
    fs::permissions(actions / "RATIO_DW", fs::perms::group_write, fs::perm_options::add);
    check = Check({"--strict"});
    EXPECT_EQ(check.status, 1) << check.out;
    const std::string hook = (actions / "RATIO_DW").string();
    EXPECT_NE(check.out.find(hook + ": warning: a run will not run this hook: " + hook +
                             " is writable by group or others; chmod go-w " + hook),
              std::string::npos)
        << check.out;
    EXPECT_EQ(Check().status, 0) << "a warning alone fails only --strict";
}

TEST_F(SysopTest, AHookSeesTheCallerInItsEnvironmentAndNoInput) {
    const fs::path seen = base_ / "seen";
    // With no input, read meets the end of file at once and prints nothing. A hook that got hold
    // of the caller's input would print the word that the last expectation looks for on the
    // screen. The variables go to a file, so they can be compared exactly.
    WriteHook("RATIO_UP", "if read line; then echo input; fi\n"
                          "printf '%s|%s|%s|%s' \"$TOLVANE_ACTION\" \"$TOLVANE_USER\" \"$TOLVANE_NODE\" "
                          "\"$TOLVANE_OLD_LEVEL $TOLVANE_NEW_LEVEL\" > " + seen.string());
    const ProgramResult run = Run("Ann Upload", {"--node", "9"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Ann rises from 19 to 20, which calls RATIO_UP; a lowering calls RATIO_DW, as in the tests
    // that run Sam.
    EXPECT_EQ(ReadBytes(seen), "RATIO_UP|Ann Upload|9|19 20");
    EXPECT_NE(run.err.find("RATIO_UP: " + (bbs_ / "actions" / "RATIO_UP").string() + " exited with status 0"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("input"), std::string::npos) << "the hook wrote to the caller's screen";
}

TEST_F(SysopTest, DryRunRunsNoHookAndWritesNoLog) {
    WriteHook("RATIO_DW", "touch \"$0.ran\"");
    // Sam is a caller whom a real run lowers, so a hook, a log line and a history row would each
    // have a cause here. With a caller who does not change, their absence would show nothing.
    const ProgramResult run = Run(kSam, {"--dry-run"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(bbs_ / "actions" / "RATIO_DW.ran"));
    EXPECT_EQ(ReadBytes(Log()), "");
    EXPECT_EQ(SqlInteger(Db(), "SELECT count(*) FROM level_changes"), 0);
}

// --- names and listings --------------------------------------------------------

TEST_F(SysopTest, ACallerNamedBeyondCp437GetsMessagesAndHistoryUnderTheOwnName) {
    const std::string name = "\xC5\x81ukasz Nowak";  // Łukasz Nowak
    Sql(Db(), "UPDATE users SET name = '" + name + "' WHERE name = 'Sam Sample'");
    // CP437 has no letter for the first one of this name, so the module's own text has a question
    // mark there. The saved rows must carry the name as bbs.db has it, or a search for the caller
    // would miss them.
    ASSERT_EQ(Run(name).status, 0);
    EXPECT_EQ(SqlText(Db(), "SELECT recipient FROM messages"), name);
    const ProgramResult listed = RunTolvane({"messages", bbs_.string(), "--user", name, "--format", "json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const json messages = ParseJson(listed.out);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["recipient"], name);
    EXPECT_EQ(messages[0]["sender"], "TOLVANE");
    EXPECT_EQ(History({"--user", name})[0]["user_name"], name);
    // The log names the caller as bbs.db does, so that grepping it for the
    // name finds the change; the module's own bytes are the trace's.
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].ends_with(": TOLVANE: " + name + " Degraded to sec.level 19")) << log[0];
    const fs::path trace = base_ / "trace.jsonl";
    // The first run left the caller at 19. Back at 20, the second run lowers the caller again, so
    // the trace gets the same line from the module.
    Sql(Db(), "UPDATE users SET security_level = 20 WHERE name = '" + name + "'");
    ASSERT_EQ(Run(name, {"--trace", trace.string()}).status, 0);
    EXPECT_NE(ReadBytes(trace).find(R"("text":"TOLVANE: ?ukasz Nowak Degraded)"),
              std::string::npos)
        << ReadBytes(trace);
    // Compared from ": TOLVANE" on, since the times at the start of the two lines can differ.
    EXPECT_EQ(LogLines()[1].substr(LogLines()[1].find(": TOLVANE")), log[0].substr(log[0].find(": TOLVANE")));
}

// A template written in UTF-8 is posted as the module posts it, and the
// summary says once that the caller sees it garbled; CP437 ones draw no word.
TEST_F(SysopTest, ATemplateInUtf8IsNamedInTheSummary) {
    const fs::path lower = bbs_ / "system" / "ratio.dwn";
    const std::string warning = "tolvane: warning: " + lower.string() +
                                " is written in UTF-8, not in CP437, so the caller's message shows its letters garbled "
                                "(iconv -f UTF-8 -t CP437 converts it)";
    // First a run with the template init wrote, which must bring no warning. Otherwise the count
    // below could pass for a warning that appears whatever the template holds.
    const ProgramResult shipped = Run(kSam);
    ASSERT_EQ(shipped.status, 0) << shipped.err;
    EXPECT_EQ(shipped.err.find("warning"), std::string::npos) << shipped.err;

    WriteBytes(lower, "Hej! Din kvot \xC3\xA4r \xC3\xB6verskriden \xE2\x80\x94 ladda upp.\r\n");
    // Undoes the lowering by the first run, so that this run lowers Sam again and posts the
    // changed template.
    Sql(Db(), "UPDATE users SET security_level = 20 WHERE name = 'Sam Sample'");
    const ProgramResult run = Run(kSam);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> err = Lines(run.err);
    EXPECT_EQ(std::count(err.begin(), err.end(), warning), 1) << run.err;
    // The newest message, as the first run posted one as well. The two UTF-8 bytes of the letter
    // must still stand side by side, not converted to anything else.
    EXPECT_NE(SqlText(Db(), "SELECT body FROM messages ORDER BY id DESC LIMIT 1").find("\xC3\xA4r"), std::string::npos)
        << "the module's bytes are posted as they are";
}

TEST_F(SysopTest, MessagesForScripts) {
    ASSERT_EQ(Run(kSam).status, 0);
    const ProgramResult csv = RunTolvane({"messages", bbs_.string(), "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(Lines(csv.out)[0], "id,posted_at,area,flags,sender,recipient,subject,body\r");
    EXPECT_TRUE(MatchesShape(Lines(csv.out)[1], "1,####-##-##T##:##:##Z,1,1,TOLVANE,Sam Sample,You exceeded your "
                                                "Ratio,\"Dear caller,\r"))
        << csv.out;
    const json messages = ParseJson(RunTolvane({"messages", bbs_.string(), "--format", "json"}).out);
    ASSERT_EQ(messages.size(), 1u);
    // These three bytes are the UTF-8 form of the horizontal box line, which CP437 stores as the
    // single byte C4. Finding them shows that the listing converts the body.
    EXPECT_NE(messages[0]["body"].get<std::string>().find("Upload a few files \xE2\x94\x80 it will"), std::string::npos)
        << "the body is CP437 shown as UTF-8";
    const ProgramResult table = RunTolvane({"messages", bbs_.string(), "--format", "table"});
    // The heading and one row: the table leaves out the body, whose line breaks would tear the
    // rows apart.
    ASSERT_EQ(Lines(table.out).size(), 2u) << table.out;
    EXPECT_TRUE(MatchesShape(Lines(table.out)[1],
                             "1   ####-##-##T##:##:##Z  1     1      TOLVANE  Sam Sample  You exceeded your Ratio"))
        << table.out;
    const ProgramResult nobody = RunTolvane({"messages", bbs_.string(), "--user", "Nobody"});
    EXPECT_EQ(nobody.status, 1);
    EXPECT_EQ(nobody.err, "tolvane: no caller named \"Nobody\" in " + Db().string() + "\n")
        << "no stored name is close enough to be the one meant";
    // One letter is missing, which is close enough for a suggestion. The program only proposes the
    // name and does not list the messages of a caller it had to guess.
    const ProgramResult near = RunTolvane({"messages", bbs_.string(), "--user", "Dot Stedy"});
    EXPECT_EQ(near.err, "tolvane: no caller named \"Dot Stedy\" in " + Db().string() + "; the closest: \"Dot Steady\"\n");
    // A caller who exists but has no messages gets a plain sentence on standard output, unlike the
    // unknown names above, which are errors.
    EXPECT_EQ(RunTolvane({"messages", bbs_.string(), "--user", "Dot Steady"}).out, "No messages to Dot Steady.\n");
}

}  // namespace
