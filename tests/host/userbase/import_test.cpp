// `tolvane import`: a CSV file of callers or limits rows, mapped by its
// header's column names, checked as a run checks a row, written whole or not
// at all, on bbs.db and on PostgreSQL.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"
#include "pg_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::testing;

// Runs the import command on small CSV files and checks its exit status, its messages and the rows
// that are stored afterwards. Each test writes a file with Csv, passes it to Import and reads the
// tables back with its own SQL, so the stored result is judged apart from what the program
// reports. Every test starts on an empty board made by the fixture, and within a test the steps
// build on the rows that earlier imports stored. Refused imports are followed by a look at the
// table, which must be as it was before.
const std::string kUsersHeader = "name,security_level,num_downloads,kb_downloaded,num_uploads,kb_uploaded,minutes_left";
const std::string kLimitsHeader = "position,level,time_limit,free_download_kb,ratio_percent";

// Every caller's row, by name, as "name|level|files down|KB down|files up|KB up|minutes".
const char* const kUsersQuery =
    "SELECT group_concat(row, ';') FROM (SELECT name || '|' || security_level || '|' || num_downloads || '|' || "
    "kb_downloaded || '|' || num_uploads || '|' || kb_uploaded || '|' || minutes_left AS row FROM users ORDER BY name)";
// The inner SELECT sorts the rows before they are joined, so that the whole table can be compared
// as one string. Over an empty table group_concat gives NULL rather than a row, and the tests take
// that as "".
const char* const kLimitsQuery =
    "SELECT group_concat(row, ';') FROM (SELECT position || '|' || level || '|' || time_limit || '|' || "
    "free_download_kb || '|' || ratio_percent AS row FROM limits ORDER BY position)";

// Gives each test a board without callers or limits, and short ways to import a file into it and
// read it back. The helpers look at bbs_ when they are called, so a test can point it at another
// board half-way.
class ImportTest : public InitialisedBbsTest {
protected:
    ImportTest() : InitialisedBbsTest("tolvane-import") {}

    void SetUp() override {
        // The base's own set-up comes first; bbs_ is then turned to a second board, whose tables
        // start empty, so the tests can name every row they expect.
        InitialisedBbsTest::SetUp();
        // An empty board, as the guide to one's own BBS makes it.
        bbs_ = base_ / "mybbs";
        const ProgramResult init = RunTolvane({"init", "--empty", bbs_.string()});
        ASSERT_EQ(init.status, 0) << init.err;
    }

    // Writes the bytes just as given, so that a case can choose its own line ends, byte-order mark
    // and broken UTF-8. The path is returned because the messages under test quote it.
    fs::path Csv(const std::string& bytes) {
        // A new number for each call keeps a test's earlier files in place, so a file can be
        // imported again after others were made.
        const fs::path file = base_ / ("file" + std::to_string(++files_) + ".csv");
        WriteBytes(file, bytes);
        return file;
    }
    // Puts the options after the board and the file, and returns status, output and errors
    // unchecked, as many tests expect a refusal.
    ProgramResult Import(const fs::path& file, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"import", bbs_.string(), file.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTolvane(args);
    }
    // Reads bbs.db directly, so it says nothing about a board kept on PostgreSQL.
    std::string Users() const { return SqlText(bbs_ / "bbs.db", kUsersQuery); }
    std::string Limits() const { return SqlText(bbs_ / "bbs.db", kLimitsQuery); }

    int files_ = 0;
};

TEST_F(ImportTest, ColumnsAreTakenByTheirHeaderNamesInAnyOrder) {
    // The order that .import by position stored as 1500 downloads and 30 Kbytes;
    // with a byte-order mark, CR LF line ends, quoted fields and a UTF-8 name.
    const fs::path file = Csv(
        "\xEF\xBB\xBF" "kb_downloaded,num_downloads,name,security_level,num_uploads,kb_uploaded,minutes_left\r\n"
        "1500,30,Erik Ek,20,4,200,45\r\n"
        "\"500\",18,\"Fil, Fia \"\"F\"\"\",19,4,200,40\r\n"
        "0,0,\xC5\x81ukasz Nowak,10,0,0,-5\r\n");
    const ProgramResult imported = Import(file);
    ASSERT_EQ(imported.status, 0) << imported.err;
    // The counts cover data rows only: three callers from a file of four lines.
    EXPECT_EQ(imported.out, "Imported " + file.string() + " into " + (bbs_ / "bbs.db").string() +
                                ": 3 callers added, 0 updated.\n");
    // Under this header "1500,30" means 1500 Kbytes and 30 downloads, so the row reads 30|1500.
    // The doubled quotes come back as single ones, the comma inside the quotes stays in the name,
    // and the negative minutes are kept. The name that starts with the byte 0xC5 sorts after the
    // ASCII ones.
    EXPECT_EQ(Users(), "Erik Ek|20|30|1500|4|200|45;Fil, Fia \"F\"|19|18|500|4|200|40;"
                       "\xC5\x81ukasz Nowak|10|0|0|0|0|-5");
}

TEST_F(ImportTest, EveryFaultIsNamedWithWhatToDoAndNothingIsImported) {
    const struct {
        const char* what;
        std::string csv;
        std::vector<std::string> lines;  // stderr, FILE: standing for the file
    } cases[] = {
        {"unknown, repeated and missing columns",
         "name,security_level,num_download,kb_downloaded,num_uploads,kb_uploaded,minutes_left,name\nA,1,1,1,1,1,1,A\n",
         {"FILE:1: unknown column \"num_download\"; did you mean num_downloads? (the columns of users are name, "
          "security_level, num_downloads, kb_downloaded, num_uploads, kb_uploaded and minutes_left)",
          "FILE:1: the column name is named twice (fields 1 and 8); keep one of them",
          "FILE:1: no column num_downloads; add it to the header line and give every row its value"}},
        {"values a run refuses, each on its line",
         kUsersHeader + "\nGood One,20,1,1,1,1,1\nErik Ek,20,ten,1500,4,200,45\nNu,20,1,1,1,1,-40000\n"
                        "Big,70000,1,1,1,1,1\nGood One,19,1,1,1,1,1\n,1,1,1,1,1,1\n\xE5sa,1,1,1,1,1,1\nShort,1\n",
         {"FILE:3: users row \"Erik Ek\": num_downloads is not an integer; give num_downloads a whole number from 0 "
          "to 4294967295",
          "FILE:4: users row \"Nu\": minutes_left is -40000, outside -32768..32767; give minutes_left a whole number "
          "from -32768 to 32767",
          "FILE:5: users row \"Big\": security_level is 70000, outside 0..65535; give security_level a whole number "
          "from 0 to 65535",
          "FILE:6: the caller \"Good One\" is on line 2 already (names that differ only in ASCII case are one caller "
          "to a run); keep one line per caller",
          "FILE:7: users row: the name is empty; give every caller a name",
          "FILE:8: users row \"\\xE5sa\": the name is not UTF-8 text; save the file as UTF-8",
          "FILE:9: 2 fields where the header names 7; give every line 7 fields, and quote a field that holds a comma"}},
        {"a name longer than the user record",
         kUsersHeader + "\n" + std::string(92, 'x') + ",1,1,1,1,1,1\n",
         {"FILE:2: users row \"" + std::string(92, 'x') + "\": the name takes 92 bytes, more than the 91 of the user "
          "record; shorten the name to at most 91 characters and leave out NUL characters"}},
        {"a quoted field never closed", kUsersHeader + "\n\"Erik,1,1,1,1,1,1\n",
         {"FILE:2: a quoted field is never closed; close the field with a quote"}},
        {"names with control characters, and one name in two Unicode forms",
         kUsersHeader + "\n\"Erik\r\nEk\",20,1,1,1,1,1\nTab\tName,20,1,1,1,1,1\n\xC3\x89va,20,1,1,1,1,1\n"
                        "E\xCC\x81va,20,1,1,1,1,1\n\xC3\xA9va,20,1,1,1,1,1\n",
         {"FILE:2: users row \"Erik\\x0D\\x0AEk\": the name holds a control character (a line end, a tab, ESC); "
          "remove it: a name is one line of characters that show",
          "FILE:4: users row \"Tab\\x09Name\": the name holds a control character (a line end, a tab, ESC); "
          "remove it: a name is one line of characters that show",
          "FILE:6: the caller \"E\xCC\x81va\" is on line 5 already as \"\xC3\x89va\" (names that differ only in "
          "their Unicode form are one caller); keep one line per caller"}},
        {"semicolons for commas", "name;security_level;num_downloads\nErik Ek;20;30\n",
         {"FILE:1: the fields are separated by semicolons (;), not commas; save the file as CSV with commas between "
          "the fields"}},
        {"tabs for commas", "name\tsecurity_level\tnum_downloads\nErik Ek\t20\t30\n",
         {"FILE:1: the fields are separated by tabs, not commas; save the file as CSV with commas between the "
          "fields"}},
        {"a limits file", kLimitsHeader + "\n1,20,60,100,50\n", {"FILE:1: this is a limits file; add --limits"}},
        {"an export's extra column", kUsersHeader + ",email\nErik Ek,20,1,1,1,1,1,erik@example.org\n",
         {"FILE:1: unknown column \"email\"; name only the columns of users: name, security_level, num_downloads, "
          "kb_downloaded, num_uploads, kb_uploaded and minutes_left, or add --skip-unknown-columns to leave it out"}},
        {"bare CR line ends", kUsersHeader + "\rErik Ek,20,1,1,1,1,1\r",
         {"FILE:1: the line ends in a bare CR (a CR without LF); save the file with LF or CR LF line ends"}},
        {"no header", "", {"FILE:1: no header line naming the columns; begin the file with the line name, "
                           "security_level, num_downloads, kb_downloaded, num_uploads, kb_uploaded and minutes_left"}},
    };
    // All cases share one board, which works only because none of them may store a row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = Csv(c.csv);
        const ProgramResult imported = Import(file);
        EXPECT_EQ(imported.status, 1);
        std::vector<std::string> expected;
        // Taken by value, since replace changes the string. It swaps the four letters FILE for the
        // path and leaves the colon and line number, so "FILE:3: ..." becomes "tolvane: <path>:3:
        // ...".
        for (std::string line : c.lines) expected.push_back("tolvane: " + line.replace(0, 4, file.string()));
        // The closing line counts the faults listed above it, with "fault" for one and "faults"
        // for more.
        expected.push_back("tolvane: nothing was imported: " + std::to_string(c.lines.size()) +
                           (c.lines.size() == 1 ? " fault in " : " faults in ") + file.string());
        // Comparing the whole list also catches a fault that is reported twice, out of order or
        // without being expected.
        EXPECT_EQ(Lines(imported.err), expected);
        EXPECT_EQ(imported.out, "");
        EXPECT_EQ(Users(), "");
    }
}

TEST_F(ImportTest, HeaderNamesMatchInAnyCaseAndUnknownColumnsAreLeftOutOnRequest) {
    const fs::path exported = Csv("Name,Security_Level,NUM_DOWNLOADS,kb_downloaded,num_uploads,kb_uploaded,"
                                  "Minutes_Left,email\nErik Ek,20,30,1500,4,200,45,erik@example.org\n");
    const ProgramResult imported = Import(exported, {"--skip-unknown-columns"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    // The left-out column is told on stderr although the import succeeds, so a dropped column does
    // not go unnoticed.
    EXPECT_EQ(imported.err, "tolvane: " + exported.string() + ": the column \"email\" was left out\n");
    EXPECT_EQ(Users(), "Erik Ek|20|30|1500|4|200|45");

    // A slip for a known column is no column to leave out.
    const fs::path misspelt = Csv("name,security_level,num_download,kb_downloaded,num_uploads,kb_uploaded,"
                                  "minutes_left,email\nFia Fil,20,30,1500,4,200,45,fia@example.org\n");
    // The option does not cover num_download: leaving it out would lose the download counts, so a
    // near miss stays a fault.
    const ProgramResult refused = Import(misspelt, {"--skip-unknown-columns"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(":1: unknown column \"num_download\"; did you mean num_downloads?"), std::string::npos)
        << refused.err;
    // The email column is no fault under the option, and the refusal does not mention it.
    EXPECT_EQ(refused.err.find("email"), std::string::npos) << refused.err;
    EXPECT_EQ(Users(), "Erik Ek|20|30|1500|4|200|45");
}

TEST_F(ImportTest, StoredNamesAreRefusedUnlessUpdateWritesOverThem) {
    // This stored row is what the later steps collide with, so its import has to succeed first.
    ASSERT_EQ(Import(Csv(kUsersHeader + "\nErik Ek,20,30,1500,4,200,45\n")).status, 0);
    const fs::path again = Csv(kUsersHeader + "\nErik Ek,19,1,2,3,4,5\nFia Fil,19,18,500,4,200,40\n");
    const ProgramResult refused = Import(again);
    EXPECT_EQ(refused.status, 1);
    // Only the first line is compared; the closing count of faults comes after it.
    EXPECT_EQ(Lines(refused.err).front(), "tolvane: " + again.string() +
                                              ":2: a caller named \"Erik Ek\" is stored already; add --update to "
                                              "write over the stored row, or leave the line out");
    EXPECT_EQ(Users(), "Erik Ek|20|30|1500|4|200|45");

    // A spelling that differs only in case would make runs refuse both.
    const fs::path cased = Csv(kUsersHeader + "\nERIK EK,19,1,2,3,4,5\n");
    // --update writes over a row of exactly the same name. It neither renames Erik Ek to ERIK EK
    // nor adds a second spelling.
    const ProgramResult ambiguous = Import(cased, {"--update"});
    EXPECT_EQ(ambiguous.status, 1);
    EXPECT_EQ(Lines(ambiguous.err).front(),
              "tolvane: " + cased.string() + ":2: the stored caller \"Erik Ek\" differs from \"ERIK EK\" only in "
                                             "case, and a run refuses such names as ambiguous; spell the name as stored");

    // Uses the same file as the refused import, so the announced changes can be held against the
    // real run below.
    const ProgramResult dry = Import(again, {"--update", "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, "Dry run, nothing was saved: importing " + again.string() + " into " +
                           (bbs_ / "bbs.db").string() + " would add 1 caller and update 1:\n"
                           "  update Erik Ek  (line 2)\n  add    Fia Fil  (line 3)\n");
    // The table still holds the first import's values, so the dry run wrote nothing.
    EXPECT_EQ(Users(), "Erik Ek|20|30|1500|4|200|45");

    // The real run gives the counts that the dry run announced, one added and one updated.
    const ProgramResult updated = Import(again, {"--update"});
    ASSERT_EQ(updated.status, 0) << updated.err;
    EXPECT_EQ(updated.out, "Imported " + again.string() + " into " + (bbs_ / "bbs.db").string() +
                               ": 1 caller added, 1 updated.\n");
    // The update replaces every column of the stored row, not only some: 20|30|1500|4|200|45
    // becomes 19|1|2|3|4|5.
    EXPECT_EQ(Users(), "Erik Ek|19|1|2|3|4|5;Fia Fil|19|18|500|4|200|40");
}

TEST_F(ImportTest, LimitsRowsAreImportedByPositionWithTheChecksOfARun) {
    const ProgramResult added = Import(Csv("level,ratio_percent,position,time_limit,free_download_kb\n"
                                           "100,0,1,240,0\n19,20,2,40,100\n"),
                                       {"--limits"});
    ASSERT_EQ(added.status, 0) << added.err;
    // By the header, "100,0,1,240,0" is level 100, ratio 0, position 1, time 240 and no free
    // Kbytes, which the query shows as 1|100|240|0|0.
    EXPECT_EQ(Limits(), "1|100|240|0|0;2|19|40|100|20");

    const fs::path faulty = Csv(kLimitsHeader + "\n3,20,50,100,300\nx,1,1,1,1\n4,29,60,200,25\n4,30,70,200,25\n"
                                                "2,19,45,100,20\n");
    const ProgramResult refused = Import(faulty, {"--limits"});
    EXPECT_EQ(refused.status, 1);
    const std::string at = "tolvane: " + faulty.string();
    // Faults within the file and clashes with stored rows come in one list, in line order, so one
    // run tells everything there is to mend.
    EXPECT_EQ(Lines(refused.err),
              (std::vector<std::string>{
                  at + ":2: limits row 3: ratio_percent is 300, outside 0..255; give ratio_percent a whole number "
                       "from 0 to 255",
                  at + ":3: position is \"x\", not an integer; give every limits row a whole-number position; the "
                       "rows apply in ascending position",
                  at + ":5: position 4 is on line 4 already; give each limits row a position of its own",
                  at + ":6: a limits row at position 2 is stored already; add --update to write over the stored "
                       "row, or give the row another position",
                  "tolvane: nothing was imported: 4 faults in " + faulty.string()}));
    // The good row at position 4 was not stored either.
    EXPECT_EQ(Limits(), "1|100|240|0|0;2|19|40|100|20");

    // The position 2 row that was refused above is accepted with --update: its time goes from 40
    // to 45, while position 3 is added and position 1, which the file does not name, stays.
    const ProgramResult updated = Import(Csv(kLimitsHeader + "\n2,19,45,100,20\n3,20,50,100,20\n"), {"--limits", "--update"});
    ASSERT_EQ(updated.status, 0) << updated.err;
    EXPECT_EQ(Limits(), "1|100|240|0|0;2|19|45|100|20;3|20|50|100|20");
}

TEST_F(ImportTest, PostgresUserBaseImportsTheSameWay) {
    TOLVANE_REQUIRE_TEST_SERVER();
    ThrowawayDatabase database;
    // Import follows bbs_ to the new board. Users and Limits would look for a bbs.db there, so
    // this test reads the rows with PgText and PgInteger.
    bbs_ = base_ / "pgbbs";
    const ProgramResult init = RunTolvane({"init", "--empty", bbs_.string(), "--database", database.ConnectionText()});
    ASSERT_EQ(init.status, 0) << init.err;
    const std::string connection = database.ConnectionText();

    // The columns are in reverse of their usual order, so a backend that took them by position
    // would store 45 as the name.
    const fs::path callers = Csv("minutes_left,name,kb_uploaded,num_uploads,kb_downloaded,num_downloads,security_level\n"
                                 "45,Erik Ek,200,4,1500,30,20\n");
    ASSERT_EQ(Import(callers).status, 0);
    ASSERT_EQ(Import(Csv(kLimitsHeader + "\n1,19,40,100,20\n2,20,50,100,20\n"), {"--limits"}).status, 0);
    // One row is stored at this point, so the string needs no ORDER BY.
    EXPECT_EQ(PgText(connection, "SELECT string_agg(name || '|' || security_level || '|' || num_downloads || '|' || "
                                 "kb_downloaded || '|' || minutes_left, ';') FROM users"),
              "Erik Ek|20|30|1500|45");
    EXPECT_EQ(PgInteger(connection, "SELECT count(*) FROM limits"), 2);

    // One faulty row keeps the good one before it out too.
    const fs::path faulty = Csv(kUsersHeader + "\nFia Fil,19,18,500,4,200,40\nNu,20,1,1,1,1,-40000\n");
    const ProgramResult refused = Import(faulty);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(PgInteger(connection, "SELECT count(*) FROM users"), 1);

    const ProgramResult updated = Import(Csv(kUsersHeader + "\nErik Ek,19,1,2,3,4,5\nFia Fil,19,18,500,4,200,40\n"),
                                         {"--update"});
    ASSERT_EQ(updated.status, 0) << updated.err;
    // Only the counts are looked for here; the text before them is not compared.
    EXPECT_NE(updated.out.find(": 1 caller added, 1 updated.\n"), std::string::npos) << updated.out;
    // With two rows the order has to be given, as string_agg otherwise joins them in no set order.
    EXPECT_EQ(PgText(connection, "SELECT string_agg(name || '|' || security_level || '|' || minutes_left, ';' "
                                 "ORDER BY name) FROM users"),
              "Erik Ek|19|5;Fia Fil|19|40");
}

}  // namespace
