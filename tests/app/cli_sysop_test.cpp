// End to end: what the sysop is told and keeps beyond the module's own
// effects - `check`, the level-change history, the log, the reasons of an
// early end, the action hooks and the script forms of the listings.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "text_shape.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tolvane::testing;

// The caller most cases run. He is at level 20 with 30 files and 1500 KB downloaded against 4
// files and 200 KB uploaded, so a run lowers him to 19 for both ratios.
const std::string kSam = "Sam Sample";

// TOLVANE.INI with each key on a line of its own, so that a case can name
// the line it changes.
const std::vector<std::string> kCleanIni = {
    "SECURITY1 = 20", "SECURITY2 = 30", "SECURITY3 = 40", "SECURITY4 = 50", "FILERATIO1 = 5",
    "FILERATIO2 = 10", "FILERATIO3 = 15", "FILERATIO4 = 20", "MSGAREA = 1", "TEARLINE = TOLVANE V3.00 ratio keeper",
};

// Each case starts on a directory fresh from `tolvane init`. The path methods work from bbs_ at
// every call, so after FreshBbs they all point into the new directory.
class SysopTest : public InitialisedBbsTest {
protected:
    SysopTest() : InitialisedBbsTest("tolvane-sysop") {}

    // A new BBS directory beside the first, for a case of its own.
    void FreshBbs(const std::string& name) {
        // The new directory lies under base_, so TearDown removes it with the first. A failed
        // ASSERT below leaves this method alone; the calling test goes on.
        bbs_ = base_ / name;
        const ProgramResult init = RunTolvane({"init", bbs_.string()});
        ASSERT_EQ(init.status, 0) << init.err;
    }
    // `text` with {db}, {ini} and {up} replaced by the paths of this directory.
    std::string Placed(std::string text) const {
        const std::pair<std::string, std::string> places[] = {
            {"{db}", Db().string()}, {"{ini}", Ini().string()}, {"{up}", (bbs_ / "system" / "ratio.up").string()}};
        // The search resumes behind the inserted path, so the text of a path is never searched for
        // the same token again. The UTF-8 template finding, for one, holds {up} five times.
        for (const auto& [token, path] : places)
            for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + path.size()))
                text.replace(at, token.size(), path);
        return text;
    }

    fs::path Db() const { return bbs_ / "bbs.db"; }
    fs::path Ini() const { return bbs_ / "pex" / "TOLVANE.INI"; }
    fs::path Log() const { return bbs_ / "logs" / "host.log"; }
    // No log file and an empty one both give no lines.
    std::vector<std::string> LogLines() const { return Lines(ReadBytes(Log())); }

    ProgramResult Run(const std::string& user, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"run", bbs_.string(), "--user", user, "--screen", "plain"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTolvane(args);
    }
    ProgramResult Check(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"check", bbs_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTolvane(args);
    }
    void WriteIni(std::vector<std::string> lines) {
        std::string text;
        // One element makes one line ending in CR LF, so element i of the vector is line i + 1 in
        // the findings.
        for (const std::string& line : lines) text += line + "\r\n";
        WriteBytes(Ini(), text);
    }
    // The hook DIR/actions/NAME, executable, with a shell script body.
    void WriteHook(const std::string& name, const std::string& body) {
        const fs::path hook = bbs_ / "actions" / name;
        WriteBytes(hook, "#!/bin/sh\n" + body + "\n");
        // This replaces the whole mode instead of adding to it: group and others get no rights,
        // since a run refuses a hook that they can write.
        fs::permissions(hook, fs::perms::owner_all);
    }
    json History(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"history", bbs_.string(), "--format", "json"};
        args.insert(args.end(), extra.begin(), extra.end());
        const ProgramResult listed = RunTolvane(args);
        EXPECT_EQ(listed.status, 0) << listed.err;
        // If the listing failed and printed nothing, the parse throws, and GoogleTest reports that
        // as a failure of the test as well.
        return json::parse(listed.out);
    }

};

// --- check ------------------------------------------------------------------

TEST_F(SysopTest, CheckOfAFreshInitIsCleanAndDescribesEachTier) {
    const ProgramResult check = Check();
    EXPECT_EQ(check.status, 0) << check.out;
    const std::vector<std::string> lines = Lines(check.out);
    // One line for each of the four tiers, then the closing line. The 62 in tier 1's line is the
    // 60 minutes of the level 29 row plus 2; the history case expects the same 62 for Sam Sample,
    // who had 45 minutes left.
    ASSERT_EQ(lines.size(), 5u) << check.out;
    EXPECT_EQ(lines[0],
              "tier 1 (levels 19 and 20, file ratio 5): a caller lowered from 20 to 19 with the 50 minutes of level "
              "20's time limit left ends with 62: the row after it (position 4, level 29, 60 minutes) decides, its "
              "time limit and 2 minutes more");
    EXPECT_EQ(lines[4], "no findings");
    // --strict turns warnings into a failure too, so status 0 here means there are neither errors
    // nor warnings.
    EXPECT_EQ(Check({"--strict"}).status, 0);
    EXPECT_EQ(json::parse(Check({"--format", "json"}).out)["findings"], json::array());
}

// One changed line of a good TOLVANE.INI and the finding it must bring.
struct IniCase {
    const char* name;
    std::size_t line;        // the line of kCleanIni replaced, from 1
    std::string replacement;
    // A finding about a key that is not there has no line number, so its text starts with the
    // blank that follows "FILE:".
    std::string finding;     // after "FILE:"
    // The exit status of a check without --strict: 1 when the report holds an error, 0 when it
    // holds warnings alone. It covers the whole report, not just `finding`.
    int status;
};

TEST_F(SysopTest, CheckReportsEachIniFindingWithItsLine) {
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
        // A new copy for each case, so the changes do not add up.
        std::vector<std::string> ini = kCleanIni;
        ini[c.line - 1] = c.replacement;
        WriteIni(ini);
        const ProgramResult check = Check();
        const std::string expected = Ini().string() + ":" + c.finding;
        const std::vector<std::string> lines = Lines(check.out);
        // The finding must match a whole output line, so a change of wording or punctuation in the
        // program's report fails here.
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << check.out;
        EXPECT_EQ(check.status, c.status) << check.out;
    }
}

TEST_F(SysopTest, CheckReportsEachFindingOfTheLimitsCallersAndTemplates) {
    // Each tier needs two rows in the limits table: its own level, from which callers are lowered,
    // and the level below, from which they are raised. With SECURITY2 at 30 and SECURITY3 at 40,
    // deleting row 30 breaks the lowering of tier 2, and deleting row 39 breaks the raising of
    // tier 3.
    const struct {
        const char* name;
        std::string sql;       // run on bbs.db, when not empty
        std::string upBytes;   // written to ratio.up, when not empty
        // Holds the tokens of Placed, since the directory, and with it each path, differs from
        // case to case.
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
        // The statements damage the database for good, so no case may start from what another one
        // left.
        FreshBbs("case" + std::to_string(++number));
        if (!c.sql.empty()) Sql(Db(), c.sql);
        if (!c.upBytes.empty()) WriteBytes(bbs_ / "system" / "ratio.up", c.upBytes);
        // A writable bbs.db gets missing indexes from its next run: only a
        // read-only one is a finding.
        if (c.sql.starts_with("DROP INDEX")) {
            // The same database passes while it can be written, which shows that the finding comes
            // from the missing write permission together with the dropped index.
            ASSERT_EQ(Check().status, 0);
            fs::permissions(Db(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        const ProgramResult check = Check();
        const std::vector<std::string> lines = Lines(check.out);
        const std::string finding = Placed(c.finding);
        EXPECT_NE(std::find(lines.begin(), lines.end(), finding), lines.end()) << finding << "\n" << check.out;
        // The expected status is taken from the finding itself: 1 if it is an error, 0 if it is a
        // warning. A new warning case must therefore not cause an error on the side, as that would
        // make the status 1.
        EXPECT_EQ(check.status, finding.find(": error: ") != std::string::npos ? 1 : 0) << check.out;
    }
}

TEST_F(SysopTest, CheckOfMissingFilesAndItsExitStatuses) {
    // One template is missing and the other empty. The first is an error and the second a warning,
    // so the status 1 below comes from the missing one.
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
    const json report = json::parse(check.out);
    ASSERT_GE(report["findings"].size(), 1u);
    // The findings on the two templates can still be in the report, so the whole list is not
    // compared. The one on TOLVANE.INI must come first, and its line is null because there is no
    // file to point into.
    EXPECT_EQ(report["findings"][0],
              json({{"severity", "error"}, {"file", Ini().string()}, {"line", nullptr},
                    {"problem", "there is no TOLVANE.INI: every run ends early on the caller's error screen"},
                    {"remedy", "create it; tolvane init writes a commented one to copy from"}}));

    // --ini checks another file in place of the directory's own.
    const fs::path other = base_ / "other.ini";
    std::string text;
    for (const std::string& line : kCleanIni) text += line + "\n";
    WriteBytes(other, text);
    // Both templates get a text, so nothing but the INI is left to judge. The directory's own
    // TOLVANE.INI is still missing, and status 0 shows that --ini really takes its place.
    WriteBytes(bbs_ / "system" / "ratio.dwn", "Lowered.\r\n");
    WriteBytes(up, "Raised.\r\n");
    EXPECT_EQ(Check({"--ini", other.string()}).status, 0);
    // Warnings only: a pass, unless --strict.
    WriteBytes(other, text + "EXTRA = 1\n");
    EXPECT_EQ(Check({"--ini", other.string()}).status, 0);
    EXPECT_EQ(Check({"--ini", other.string(), "--strict"}).status, 1);
    // Wrong usage, an unknown format or no directory, gives 2, so a script can tell it from a
    // check that found something.
    EXPECT_EQ(Check({"--format", "xml"}).status, 2);
    EXPECT_EQ(RunTolvane({"check"}).status, 2);
}

// --- history and log ---------------------------------------------------------

TEST_F(SysopTest, HistoryKeepsOneRowPerSavedChange) {
    // The callers cover each way a run can end. Ann Upload is raised with her ratio kept; Sam
    // Sample, Ben Files and Cleo Kbytes are lowered for both ratios, for files and for kilobytes;
    // the last two keep their level and so leave no row. Of the lowered callers, Sam alone gets
    // other minutes, 45 becoming 62.
    const struct {
        const char* user;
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
    // All runs come before the first listing, so that the listing can also show their order. Node
    // 3 is given because 1 is the number a run has without --node, and a node that was ignored
    // would go unnoticed.
    for (const auto& c : cases) ASSERT_EQ(Run(c.user, {"--node", "3"}).status, 0) << c.user;
    const json rows = History();
    // The position in the full listing where the next row is expected. It moves on for cases that
    // leave a row, so callers without one do not shift the rest.
    std::size_t next = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        const json mine = History({"--user", c.user});
        if (c.ratio == nullptr) {
            EXPECT_EQ(mine, json::array());
            continue;
        }
        ASSERT_EQ(mine.size(), 1u);
        // Indexing a const json array past its end is undefined, so the bound is checked before
        // the row is taken.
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
    // Each row of the full listing was claimed by a case, so no run saved one too many.
    EXPECT_EQ(next, rows.size());
    // Row 1 is Sam Sample's, since Ann Upload ran before him and the listing is oldest first.
    EXPECT_EQ(rows[1]["kb_downloaded"], 1500);
    EXPECT_EQ(rows[1]["num_downloads"], 30);
    EXPECT_EQ(rows[1]["kb_uploaded"], 200);
    EXPECT_EQ(rows[1]["num_uploads"], 4);
}

// A module made before run reports says what its run did through its
// preview, asked just before the run: the same early ends and history rows.
TEST_F(SysopTest, AModuleWithoutRunReportsIsJudgedByItsPreview) {
    const std::vector<std::string> older = {"--module", TOLVANE_TEST_PREVIEW_ONLY_MODULE};
    // The same callers and ratios as in the history case above: the preview has to lead to the
    // same verdicts as a report would.
    const struct {
        const char* user;
        const char* ratio;
    } changed[] = {{kSam.c_str(), "both"}, {"Ben Files", "files"}, {"Cleo Kbytes", "kbytes"}, {"Ann Upload", "kept"}};
    for (const auto& c : changed) {
        SCOPED_TRACE(c.user);
        ASSERT_EQ(Run(c.user, older).status, 0);
        // The callers share one database and the rows pile up, so each is looked up by name.
        const json mine = History({"--user", c.user});
        ASSERT_EQ(mine.size(), 1u);
        EXPECT_EQ(mine[0]["ratio"], c.ratio);
    }
    // The level of Sid Sysop has ratio 0, so his run ends early even with a TOLVANE.INI. Once the
    // file is gone too, both reasons apply, and the missing file is the one that must be named.
    const std::string early = "tolvane: ran TOLVANE for Sid Sysop on node 1 (the module ended the run early: ";
    EXPECT_EQ(Lines(Run("Sid Sysop", older).err)[0], early + "the ratio of level 100 is 0)");
    fs::remove(Ini());
    EXPECT_EQ(Lines(Run("Sid Sysop", older).err)[0], early + Placed("no TOLVANE.INI at {ini}") + ")");
}

TEST_F(SysopTest, HistoryListsAsTableCsvAndJsonAndFilters) {
    // The order of these two runs fixes the order of the rows: Sam Sample's comes first in the CSV
    // below.
    ASSERT_EQ(Run(kSam).status, 0);
    ASSERT_EQ(Run("Ann Upload").status, 0);
    const ProgramResult csv = RunTolvane({"history", bbs_.string(), "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const std::vector<std::string> lines = Lines(csv.out);
    ASSERT_EQ(lines.size(), 3u) << csv.out;
    // CSV lines end in CR LF, and Lines cuts at the LF, so the "\r" is part of what is expected.
    EXPECT_EQ(lines[0],
              "changed_at,node,user_name,old_level,new_level,minutes_before,minutes_after,num_downloads,"
              "kb_downloaded,num_uploads,kb_uploaded,ratio\r");
    EXPECT_TRUE(MatchesShape(lines[1], "####-##-##T##:##:##Z,1,Sam Sample,20,19,45,62,30,1500,4,200,both\r"))
        << lines[1];
    // The name is written in small letters on purpose: callers are found without regard to case.
    // The table then has a heading and one row.
    const ProgramResult table = RunTolvane({"history", bbs_.string(), "--user", "ann upload"});
    ASSERT_EQ(Lines(table.out).size(), 2u) << table.out;
    EXPECT_NE(table.out.find("Ann Upload"), std::string::npos);
    // One date lies long before the runs and the other long after, so the result does not hang on
    // the day of the test.
    EXPECT_EQ(History({"--since", "2000-01-01"}).size(), 2u);
    EXPECT_EQ(History({"--since", "2999-01-01"}), json::array());
    // A date that cannot be read and a caller who does not exist are errors with status 1. An
    // empty listing would look as if there had been no changes.
    EXPECT_EQ(RunTolvane({"history", bbs_.string(), "--since", "yesterday"}).status, 1);
    const ProgramResult nobody = RunTolvane({"history", bbs_.string(), "--user", "Nobody"});
    EXPECT_EQ(nobody.status, 1);
    EXPECT_NE(nobody.err.find("no caller named \"Nobody\""), std::string::npos) << nobody.err;
}

TEST_F(SysopTest, AnOlderBbsDbGetsTheHistoryTableAndKeepsTheRest) {
    // Puts the database in the state of one made before there was a history; the table's index
    // goes with it.
    Sql(Db(), "DROP TABLE level_changes");
    const std::string before = SqlText(Db(), "SELECT group_concat(name || security_level) FROM users");
    // The listing must cope with the missing table and report that there are no changes.
    EXPECT_EQ(RunTolvane({"history", bbs_.string()}).out, "No level changes.\n");
    // Dot Steady's level does not change and no row is saved, so the table and its index must come
    // from the run itself, not from the first change.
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
        // Names the write that is made to fail: the new level in users or the row in
        // level_changes.
        const char* table;
    } cases[] = {{"users"}, {"level_changes"}};
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        FreshBbs("case" + std::to_string(++number));
        // The level is saved with an UPDATE and the history row with an INSERT, so the trigger has
        // to sit on the matching kind of statement. RAISE(ABORT) makes that statement fail with
        // the given text, which the log line further down must quote.
        Sql(Db(), std::string("CREATE TRIGGER frozen BEFORE ") + (std::string(c.table) == "users" ? "UPDATE" : "INSERT") +
                      " ON " + c.table + " BEGIN SELECT RAISE(ABORT, 'frozen by the sysop'); END");
        // In the script $0 is the path of the hook, so a hook that runs leaves RATIO_DW.ran beside
        // itself.
        WriteHook("RATIO_DW", "touch \"$0.ran\"");
        const ProgramResult run = Run(kSam, {"--node", "2"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(SqlInteger(Db(), "SELECT count(*) FROM level_changes"), 0);
        // The message to the caller belongs to the same save as the level, so it must be missing
        // as well.
        EXPECT_EQ(SqlInteger(Db(), "SELECT count(*) FROM messages"), 0);
        EXPECT_EQ(SqlInteger(Db(), "SELECT security_level FROM users WHERE name = 'Sam Sample'"), 20);
        const std::vector<std::string> log = LogLines();
        // Exactly one line: the "Degraded" line of a normal run would report a change that was not
        // kept.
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
    // Three outcomes in one log: a changed level, an unchanged one and an early end. The first
    // line is the module's own, headed TOLVANE; the other two come from the program and are headed
    // tolvane.
    ASSERT_EQ(Run(kSam).status, 0);
    ASSERT_EQ(Run("Dot Steady").status, 0);
    ASSERT_EQ(Run("Sid Sysop").status, 0);
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 3u) << ReadBytes(Log());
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
    // Each case takes away one thing a run needs, by SQL or by removing TOLVANE.INI. The expected
    // reason appears word for word in both the summary and the log.
    const struct {
        const char* name;
        std::string sql;
        bool removeIni;
        std::string reason;
    } cases[] = {
        {"no TOLVANE.INI", "", true, "no TOLVANE.INI at {ini}"},
        {"no limits row", "UPDATE users SET security_level = 15 WHERE name = 'Sam Sample'", false,
         "level 15 has no limits row"},
        {"ratio 0", "UPDATE limits SET ratio_percent = 0 WHERE level = 20", false, "the ratio of level 20 is 0"},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshBbs("case" + std::to_string(++number));
        const std::string reason = Placed(c.reason);
        if (!c.sql.empty()) Sql(Db(), c.sql);
        if (c.removeIni) fs::remove(Ini());
        const ProgramResult run = Run(kSam);
        // An early end is a normal end for the program, so the status stays 0 and the reason is
        // found in the text.
        EXPECT_EQ(run.status, 0) << run.err;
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
    // The test's own connection plays the other node: while its exclusive transaction is open, the
    // run cannot get at bbs.db.
    ASSERT_EQ(sqlite3_open(Db().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // RunTolvane would block until the program ends, and the lock has to be released while it is
    // still running.
    RunningProgram run({"run", bbs_.string(), "--user", kSam, "--screen", "plain"});
    // The message is checked before the COMMIT, because a lock released too early would let the
    // run finish without waiting. EXPECT lets the test go on to release the lock even if the
    // message never comes.
    EXPECT_TRUE(run.WaitForError(" is busy on another node"));
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const ProgramResult result = run.Wait();
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.err);
    // The message may come once, however often the run tries again while it waits.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find(" is busy") != std::string::npos; }),
              1)
        << result.err;
    EXPECT_EQ(lines[0], "tolvane: " + Db().string() + " is busy on another node; waiting for it (up to 30 s)");
    // Sam Sample is lowered as usual, so the wait delayed the run and cost nothing of its result.
    EXPECT_EQ(SqlInteger(Db(), "SELECT security_level FROM users WHERE name = 'Sam Sample'"), 19);
}

// --- hooks -------------------------------------------------------------------

// What a case does to the hook DIR/actions/RATIO_DW it has written.
using HookSetup = void (*)(const fs::path& hook);

void MakeNotExecutable(const fs::path& hook) { fs::permissions(hook, fs::perms::owner_read | fs::perms::owner_write); }
// Rewriting the file keeps its mode, so it stays executable, but without the "#!" line the system
// refuses to start it. The body would leave RATIO_DW.ran if a shell were tried in its place.
void WithoutInterpreterLine(const fs::path& hook) { WriteBytes(hook, "touch \"$0.ran\"\n"); }
// Adds one right and keeps the others, so the hook is still executable and its write permission is
// the one reason to refuse it.
void MakeWritableByOthers(const fs::path& hook) { fs::permissions(hook, fs::perms::others_write, fs::perm_options::add); }
// The hook itself is left as it was. Whoever may write the folder can put another file in its
// place, so the folder's mode counts too.
void MakeFolderWritableByGroup(const fs::path& hook) {
    fs::permissions(hook.parent_path(), fs::perms::group_write, fs::perm_options::add);
}
// The number 65534 appears again in the expected text of the case. ASSERT leaves this function,
// not the test that calls it.
void GiveToNobody(const fs::path& hook) { ASSERT_EQ(::chown(hook.c_str(), 65534, 65534), 0); }

// Each case lowers Sam Sample, which calls for the RATIO_DW hook. Whatever becomes of the hook,
// the run must exit with 0 and level 19 must be in bbs.db.
TEST_F(SysopTest, HooksRunAfterTheSaveAndNeverChangeTheResult) {
    const std::string hook = "{bbs}/actions/RATIO_DW";
    const struct {
        const char* name;
        std::string body;          // empty: no hook at all
        HookSetup setup;           // nullptr: executable by its owner alone
        std::string outcome;       // in the summary and the log; empty: neither
        // Whether the log gets a second line about the hook, after the one on the level change. A
        // hook that is not executable is named in the summary but not in the log.
        bool logged;
        bool asRoot = false;       // the case needs root
    } cases[] = {
        {"succeeds", "echo done", nullptr, "exited with status 0", true},
        {"fails", "echo oops; exit 3", nullptr, "exited with status 3", true},
        {"not executable", "exit 0", MakeNotExecutable, "is not executable, so it was not run", false},
        {"absent", "", nullptr, "", false},
        {"cannot start", "exit 0", WithoutInterpreterLine, "could not be started: Exec format error", true},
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
        // Without root this one case is passed over and the others still count.
        if (c.asRoot && ::geteuid() != 0) continue;  // chown to another user needs root
        FreshBbs("case" + std::to_string(++number));
        const fs::path program = bbs_ / "actions" / "RATIO_DW";
        // init puts example hooks in the folder. Without this the case "absent" would find one,
        // and WriteHook would write over a file that is already there.
        fs::remove(program);
        if (!c.body.empty()) {
            WriteHook("RATIO_DW", c.body);
            // Runs after WriteHook, which sets the mode anew and would undo the change.
            if (c.setup != nullptr) c.setup(program);
        }
        std::string outcome = c.outcome;
        // Placed does not know {bbs}, so it is replaced here. The search starts from the front
        // each time and ends because the directory's path does not contain the token.
        for (auto at = outcome.find("{bbs}"); at != std::string::npos; at = outcome.find("{bbs}"))
            outcome.replace(at, 5, bbs_.string());
        const ProgramResult run = Run(kSam, {"--node", "4"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(SqlInteger(Db(), "SELECT security_level FROM users WHERE name = 'Sam Sample'"), 19);
        // One check serves all the cases: the hooks that are allowed to run have bodies that write
        // no such file, while the refused ones would leave it if they ran.
        EXPECT_FALSE(fs::exists(bbs_ / "actions" / "RATIO_DW.ran")) << "a hook that may not run ran";
        const std::string summary = "  action hook     RATIO_DW: " + program.string() + " " + outcome;
        const std::vector<std::string> err = Lines(run.err);
        const bool summarised = std::find(err.begin(), err.end(), summary) != err.end();
        // For the absent hook the outcome is empty, and the summary must then have no line for it.
        EXPECT_EQ(summarised, !outcome.empty()) << run.err;
        const std::vector<std::string> log = LogLines();
        // The line on the level change is there in each case; the hook's line, when there is one,
        // follows it.
        ASSERT_EQ(log.size(), c.logged ? 2u : 1u) << ReadBytes(Log());
        if (c.logged) {
            EXPECT_TRUE(MatchesShape(log[1], "####-##-## ##:##:## node 4: tolvane: action RATIO_DW for Sam Sample: " +
                                                 program.string() + " " + outcome))
                << log[1];
        }
    }
}

TEST_F(SysopTest, CheckWarnsOfAHookARunWouldRefuse) {
    const fs::path actions = bbs_ / "actions";
    // A new directory must pass even under --strict, so the findings below stem from the changes
    // made here.
    EXPECT_EQ(Check({"--strict"}).status, 0) << "the examples of init are safe";
    fs::permissions(actions, fs::perms::others_write, fs::perm_options::add);
    // With both example hooks gone, the warning can be about the folder alone: it must come even
    // while there is no hook in it.
    fs::remove(actions / "RATIO_UP");
    fs::remove(actions / "RATIO_DW");
    ProgramResult check = Check({"--strict"});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_NE(check.out.find(actions.string() + ": warning: a run will not run a hook from this folder: " +
                             actions.string() + " is writable by group or others; chmod go-w " + actions.string()),
              std::string::npos)
        << check.out;
    // The folder is put right before the hook is made writable; otherwise the second check would
    // still fail because of the folder.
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
    // The file lies beside the BBS directory, not inside it, so the hook leaves nothing there.
    const fs::path seen = base_ / "seen";
    // `read` succeeds when there is a line on the standard input, and the hook would then print
    // "input"; the last check looks for that word on the caller's screen. The bars between the
    // values make an empty variable show as two bars in a row.
    WriteHook("RATIO_UP", "if read line; then echo input; fi\n"
                          "printf '%s|%s|%s|%s' \"$TOLVANE_ACTION\" \"$TOLVANE_USER\" \"$TOLVANE_NODE\" "
                          "\"$TOLVANE_OLD_LEVEL $TOLVANE_NEW_LEVEL\" > " + seen.string());
    const ProgramResult run = Run("Ann Upload", {"--node", "9"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Ann Upload goes from 19 to 20, so the action is RATIO_UP, and the two levels stand in the
    // order old, new.
    EXPECT_EQ(ReadBytes(seen), "RATIO_UP|Ann Upload|9|19 20");
    EXPECT_NE(run.err.find("RATIO_UP: " + (bbs_ / "actions" / "RATIO_UP").string() + " exited with status 0"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("input"), std::string::npos) << "the hook wrote to the caller's screen";
}

TEST_F(SysopTest, DryRunRunsNoHookAndWritesNoLog) {
    // The same run without --dry-run would start this hook, since it lowers Sam Sample.
    WriteHook("RATIO_DW", "touch \"$0.ran\"");
    const ProgramResult run = Run(kSam, {"--dry-run"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(bbs_ / "actions" / "RATIO_DW.ran"));
    // ReadBytes gives "" for a missing file too, so this holds whether host.log was never made or
    // is empty.
    EXPECT_EQ(ReadBytes(Log()), "");
    EXPECT_EQ(SqlInteger(Db(), "SELECT count(*) FROM level_changes"), 0);
}

// --- names and listings --------------------------------------------------------

TEST_F(SysopTest, ACallerNamedBeyondCp437GetsMessagesAndHistoryUnderTheOwnName) {
    // CP437 has no letter for the first character, U+0141, which takes two bytes in UTF-8. The
    // module therefore sees "?ukasz Nowak", while messages and history must carry the full name
    // from bbs.db.
    const std::string name = "\xC5\x81ukasz Nowak";  // Łukasz Nowak
    // Renaming Sam Sample keeps his level and counts, so the run still lowers him. The name goes
    // into the statement between quotes as it is and so must not contain an apostrophe.
    Sql(Db(), "UPDATE users SET name = '" + name + "' WHERE name = 'Sam Sample'");
    ASSERT_EQ(Run(name).status, 0);
    EXPECT_EQ(SqlText(Db(), "SELECT recipient FROM messages"), name);
    const ProgramResult listed = RunTolvane({"messages", bbs_.string(), "--user", name, "--format", "json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const json messages = json::parse(listed.out);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["recipient"], name);
    EXPECT_EQ(messages[0]["sender"], "TOLVANE");
    // Finding the row by this name also shows that --user takes names outside CP437.
    EXPECT_EQ(History({"--user", name})[0]["user_name"], name);
    // The module's own log line keeps the name as the module saw it.
    EXPECT_NE(ReadBytes(Log()).find("TOLVANE: ?ukasz Nowak Degraded"), std::string::npos);
}

TEST_F(SysopTest, MessagesForScripts) {
    ASSERT_EQ(Run(kSam).status, 0);
    const ProgramResult csv = RunTolvane({"messages", bbs_.string(), "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(Lines(csv.out)[0], "id,posted_at,area,flags,sender,recipient,subject,body\r");
    // The body is the last column and is quoted, because it runs over several lines. Lines cuts it
    // at each of them, so element 1 ends after the body's first line with the quote still open.
    EXPECT_TRUE(MatchesShape(Lines(csv.out)[1], "1,####-##-##T##:##:##Z,1,1,TOLVANE,Sam Sample,You exceeded your "
                                                "Ratio,\"Dear caller,\r"))
        << csv.out;
    const json messages = json::parse(RunTolvane({"messages", bbs_.string(), "--format", "json"}).out);
    ASSERT_EQ(messages.size(), 1u);
    // The three bytes are the UTF-8 form of U+2500, a horizontal line that is the single byte C4
    // in CP437.
    EXPECT_NE(messages[0]["body"].get<std::string>().find("Upload a few files \xE2\x94\x80 it will"), std::string::npos)
        << "the body is CP437 shown as UTF-8";
    const ProgramResult table = RunTolvane({"messages", bbs_.string(), "--format", "table"});
    // A heading and one row: the table leaves the body out, so a message takes a single line.
    ASSERT_EQ(Lines(table.out).size(), 2u) << table.out;
    EXPECT_TRUE(MatchesShape(Lines(table.out)[1],
                             "1   ####-##-##T##:##:##Z  1     1      TOLVANE  Sam Sample  You exceeded your Ratio"))
        << table.out;
    // An unknown name is an error that offers the closest callers. A known caller without
    // messages, in the last check, gets a plain sentence on the standard output.
    const ProgramResult nobody = RunTolvane({"messages", bbs_.string(), "--user", "Nobody"});
    EXPECT_EQ(nobody.status, 1);
    EXPECT_EQ(nobody.err, "tolvane: no caller named \"Nobody\" in " + Db().string() +
                              "; the closest: \"Dot Steady\", \"Ann Upload\", \"Ben Files\"\n");
    EXPECT_EQ(RunTolvane({"messages", bbs_.string(), "--user", "Dot Steady"}).out, "No messages to Dot Steady.\n");
}

}  // namespace
