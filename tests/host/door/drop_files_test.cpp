// The door's reading of drop files and its write-back of DOOR.SYS and
// MODUSER.DAT, on files in the forms hosts write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli_support.h"
#include "host/door/drop_files.h"
#include "host/door/write_back.h"
#include "drop_file_fixtures.h"

namespace tolvane::testing {
namespace {

// These tests write drop files with known contents into a folder made for the test, pass them
// through the door's readers, and compare the figures, refusals and warnings that come back. Most
// begin with text from the fixture builders, with single lines changed by number, and go through
// Read() or Refusal() to FiguresOf() or MergedFigures(). The write-back tests take the opposite
// path: they rewrite a file that was read, compare the bytes, and in places read the result again.
// The fixture's folder is the state its helpers share, so writing a name twice in one test
// replaces the earlier file.
class DropFilesTest : public ::testing::Test {
protected:
    // mkdtemp() fills in the six X's inside the string it is given, so it needs the writable
    // buffer of `pattern`, and `dir_` can be set only after the call. A failed ASSERT leaves
    // SetUp() at once, and gtest then skips the test body.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "drop-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The name is part of the test, since the reader tells the format from it. Returning the full
    // path lets a call nest directly inside ReadDropFile().
    std::filesystem::path Write(const std::string& name, const std::string& bytes) {
        WriteBytes(dir_ / name, bytes);
        return dir_ / name;
    }
    // For files that must be readable. A refusal is recorded as a non-fatal failure with its
    // reason, and an empty DropFile is returned so that the caller can go on without dereferencing
    // a failed result.
    host::door::DropFile Read(const std::string& name, const std::string& bytes) {
        host::HostResult<host::door::DropFile> file = host::door::ReadDropFile(Write(name, bytes));
        EXPECT_TRUE(file) << (file ? "" : file.Error().reason);
        return file ? *file : host::door::DropFile{};
    }
    // A file can be refused at two stages: when it is read (name, size, kind of file) or when its
    // lines are turned into figures. This gives the reason of whichever stage refuses first, and
    // an empty string when both accept, so a test looking for some text in it fails on an accepted
    // file.
    std::string Refusal(const std::string& name, const std::string& bytes) {
        host::HostResult<host::door::DropFile> file = host::door::ReadDropFile(Write(name, bytes));
        if (!file) return file.Error().reason;
        host::HostResult<host::door::DropFigures> figures = host::door::FiguresOf(*file);
        return figures ? "" : figures.Error().reason;
    }

    // Each test gets a new folder, because gtest builds a new fixture object for each one.
    // Refusals quote the path in full, so expected texts are put together from it.
    std::filesystem::path dir_;
};

// No file is created here: the format comes from the last part of the path alone, whatever its
// capitals. DORINFO needs a number before .DEF, and a suffix after the known name, as in
// DOOR.SYS.bak, makes it no drop file.
TEST(DropFileNames, TellTheFormatApartByName) {
    const std::pair<const char*, std::optional<host::door::DropFormat>> cases[] = {
        {"DOOR.SYS", host::door::DropFormat::kDoorSys},      {"door.sys", host::door::DropFormat::kDoorSys},
        {"DOOR32.SYS", host::door::DropFormat::kDoor32Sys},  {"chain.txt", host::door::DropFormat::kChainTxt},
        {"DORINFO1.DEF", host::door::DropFormat::kDorInfo},  {"dorinfo12.def", host::door::DropFormat::kDorInfo},
        {"DORINFO.DEF", std::nullopt},                 {"DOOR.SYS.bak", std::nullopt},
        {"USER.DAT", std::nullopt},
    };
    for (const auto& [name, format] : cases) EXPECT_EQ(host::door::FormatNamed(std::string("/x/") + name), format) << name;
}

// The long form is told by what the lines hold and not by how many there are: a file of 52 lines
// whose last 21 are blank counts as the short form. Without this, the blank lines would be taken
// for figures and refused as no whole numbers.
TEST_F(DropFilesTest, DoorSysInEachFormGivesItsFiguresAndKbytesOnlyInTheLongForm) {
    // `longForm` decides two things below: what LongDoorSys() must say, and whether the alias and
    // the Kbytes must be present or absent.
    struct Case {
        const char* what;
        DropFileShape shape;
        bool longForm;
    };
    const Case cases[] = {
        {"52 lines CR LF", {52, false, "\r\n", true}, true},
        {"52 lines LF, no final line end", {52, false, "\n", false}, true},
        {"31 lines CR LF", {31, false, "\r\n", true}, false},
        {"31 lines LF", {31, false, "\n", true}, false},
        {"31 lines and 21 blank ones", {52, true, "\r\n", true}, false},
    };
    for (const Case& c : cases) {
        // No line is changed, so the shape is the one difference between the cases and the
        // expected figures are the same for all of them.
        const host::door::DropFile file = Read("DOOR.SYS", DoorSysText({}, c.shape));
        EXPECT_EQ(file.LongDoorSys(), c.longForm) << c.what;
        host::HostResult<host::door::DropFigures> figures = host::door::FiguresOf(file);
        ASSERT_TRUE(figures) << c.what << ": " << figures.Error().reason;
        EXPECT_EQ(figures->realName->value, "Dora Door") << c.what;
        EXPECT_EQ(figures->level->value, 20) << c.what;
        EXPECT_EQ(figures->minutesLeft->value, 45) << c.what;
        EXPECT_EQ(figures->node->value, 1) << c.what;
        EXPECT_EQ(figures->numUploads->value, 4) << c.what;
        EXPECT_EQ(figures->numDownloads->value, 30) << c.what;
        // In the short form these must be absent, not 0: a zero would pass for a real figure and
        // keep the stored row from being asked for it.
        EXPECT_EQ(figures->kbUploaded.has_value(), c.longForm) << c.what;
        EXPECT_EQ(figures->alias.has_value(), c.longForm) << c.what;
        if (c.longForm) {
            EXPECT_EQ(figures->kbDownloaded->value, 1500) << c.what;
        }
    }
}

// A refusal names file, line, field and the value found, so that a sysop can go straight to the
// place. The ranges are tried just past their ends where the field allows it, as with 4294967296
// against a greatest value of 4294967295.
TEST_F(DropFilesTest, BadFieldsAreRefusedWithTheirFileAndLine) {
    // `changed` maps a line number, counted from 1, to the text put there; the other lines stay
    // valid, so the refusal can come from that line alone. `line` is the start of the expected
    // reason, without the folder.
    struct Case {
        std::map<int, std::string> changed;
        const char* line;
    };
    const Case cases[] = {
        {{{15, "70000"}}, "DOOR.SYS:15: the security level 70000 is outside 0 to 65535; "},
        {{{15, "-1"}}, "DOOR.SYS:15: the security level -1 is outside 0 to 65535; "},
        {{{19, "lots"}}, "DOOR.SYS:19: the minutes left \"lots\" is no whole number; "},
        {{{19, "40000"}}, "DOOR.SYS:19: the minutes left 40000 is outside 0 to 32767; "},
        {{{4, "0"}}, "DOOR.SYS:4: the node 0 is outside 1 to 32767; "},
        {{{29, ""}}, "DOOR.SYS:29: the files downloaded \"\" is no whole number; "},
        {{{49, "4294967296"}}, "DOOR.SYS:49: the Kbytes downloaded 4294967296 is outside 0 to 4294967295; "},
        {{{42, "x"}}, "DOOR.SYS:42: the time credits \"x\" is no whole number; "},
        {{{1, "PORT"}}, "DOOR.SYS:1: \"PORT\" is not a comm port such as COM1:; is this file a DOOR.SYS?"},
    };
    for (const Case& c : cases) {
        const std::string refusal = Refusal("DOOR.SYS", DoorSysText(c.changed));
        // The first substr() cuts off the temporary folder, which differs from run to run; the
        // second cuts the reason to the length of the expected text, so the advice that follows
        // the last semicolon is not compared.
        EXPECT_EQ(refusal.substr(refusal.find("DOOR.SYS:")).substr(0, std::string(c.line).size()), c.line) << refusal;
        // A reason has to fit on one line, whatever the field it quotes.
        EXPECT_EQ(refusal.find('\n'), std::string::npos);
    }
    // Too few lines is a refusal of the whole file, so it gives a count instead of a line number.
    EXPECT_NE(Refusal("DOOR.SYS", "COM1:\r\n2400\r\n").find("2 lines, where a DOOR.SYS has 31 or more"),
              std::string::npos);
    // The length 3 is given because a string built from the bare literal would end at the NUL and
    // hold just "A", and the check would never meet the byte it is for.
    EXPECT_NE(Refusal("DOOR.SYS", DoorSysText({{9, std::string("A\0B", 3)}})).find("holds a NUL byte"),
              std::string::npos);
    EXPECT_NE(Refusal("DOOR32.SYS", Door32SysText("1", "3")).find("DOOR32.SYS:1: comm type 1 (a serial port)"),
              std::string::npos);
    // -1 is a handle the door accepts, as the merging test below shows, so -2 is the first value
    // under the range.
    EXPECT_NE(Refusal("DOOR32.SYS", Door32SysText("2", "-2")).find("DOOR32.SYS:2: the comm handle -2 is outside"),
              std::string::npos);
    EXPECT_NE(Refusal("CHAIN.TXT", ChainTxtText("soon")).find("CHAIN.TXT:16: the seconds left \"soon\" are no number"),
              std::string::npos);
    EXPECT_NE(Refusal("NOTES.TXT", "x\n").find("not a drop file this door reads"), std::string::npos);
    // A folder with a drop file's name passes the check of the name and must be stopped by the
    // check for a regular file.
    std::filesystem::create_directories(dir_ / "sub" / "CHAIN.TXT");
    EXPECT_NE(host::door::ReadDropFile(dir_ / "sub" / "CHAIN.TXT").Error().reason.find("CHAIN.TXT: cannot be read (not a regular file)"),
              std::string::npos);
    // This file was never written. The expected text stops at the bracket, so the cause given
    // inside it is not compared.
    EXPECT_NE(host::door::ReadDropFile(dir_ / "DORINFO1.DEF").Error().reason.find("DORINFO1.DEF: cannot be read ("),
              std::string::npos);
}

// A name is taken as UTF-8 only if all of it is well formed; otherwise each byte is read as one
// CP437 letter. The last three cases have the lead and continuation bytes of UTF-8 but encode what
// the standard forbids, so a check of the bit patterns alone would let them through.
TEST_F(DropFilesTest, NamesAreUtf8OrElseCp437) {
    // Some literals are split, as in "\x99" "berg", because a hex escape takes in as many hex
    // digits as follow it: unsplit, the b and e of "berg" would become part of the number.
    const struct {
        const char* what;
        const char* given;
        const char* read;  // UTF-8
    } cases[] = {
        {"CP437", "\x8Esa \x99" "berg", "\xC3\x84sa \xC3\x96" "berg"},
        {"UTF-8", "\xC3\x85sa", "\xC3\x85sa"},
        // Shaped like UTF-8 but none: each byte is its CP437 letter.
        {"an overlong NUL", "Ann \xC0\x80", "Ann \xE2\x94\x94\xC3\x87"},
        {"a surrogate", "Ann \xED\xA0\x80", "Ann \xCF\x86\xC3\xA1\xC3\x87"},
        {"past U+10FFFF", "Ann \xF5\x80\x80\x80", "Ann \xE2\x8C\xA1\xC3\x87\xC3\x87\xC3\x87"},
    };
    for (const auto& c : cases) {
        const host::door::DropFile file = Read("DOOR.SYS", DoorSysText({{10, c.given}}));
        EXPECT_EQ(host::door::FiguresOf(file)->realName->value, c.read) << c.what;
    }
}

TEST_F(DropFilesTest, EachFigureComesFromTheFileThatCarriesIt) {
    // DOOR.SYS is given node 7 to match DOOR32.SYS, since two different node lines would refuse
    // the merge. Its 31-line form leaves the Kbytes to CHAIN.TXT.
    const std::vector<host::door::DropFile> files = {Read("DOOR32.SYS", Door32SysText("2", "-1", 30, 546, 7)),
                                               Read("CHAIN.TXT", ChainTxtText()),
                                               Read("DOOR.SYS", DoorSysText({{4, "7"}}, {31, false, "\n", true}))};
    host::HostResult<host::door::DropFigures> figures = host::door::MergedFigures(files);
    ASSERT_TRUE(figures) << figures.Error().reason;
    EXPECT_EQ(figures->level->value, 30);                 // DOOR32.SYS
    EXPECT_EQ(figures->node->value, 7);                   // DOOR32.SYS
    EXPECT_EQ(figures->node->place.line, 11);
    EXPECT_EQ(figures->commType->value, 2);
    EXPECT_EQ(figures->handle->value, -1);
    EXPECT_EQ(figures->minutesLeft->value, 45);           // DOOR.SYS before DOOR32.SYS' 546
    EXPECT_EQ(figures->numDownloads->place.file, (dir_ / "DOOR.SYS").string());
    EXPECT_EQ(figures->kbDownloaded->value, 1500);        // CHAIN.TXT: the short DOOR.SYS has none
    EXPECT_EQ(figures->kbDownloaded->place.line, 28);

    // Two files of one format are refused even when they are identical, as here, where the same
    // file is given twice.
    EXPECT_NE(host::door::MergedFigures({files[2], files[2]}).Error().reason.find("a second DOOR.SYS"), std::string::npos);
    const host::door::DropFigures chain = *host::door::FiguresOf(files[1]);
    // CHAIN.TXT counts in seconds: 2725.78 / 60 is about 45.4, which gives 45 whole minutes.
    EXPECT_EQ(chain.minutesLeft->value, 45);              // 2725.78 seconds
    EXPECT_EQ(host::door::CallerName(chain, host::door::NameChoice::kAlias)->value, "Doorie");
    EXPECT_EQ(host::door::CallerName(chain, host::door::NameChoice::kReal)->value, "Dora Door");

    const host::door::DropFigures dorInfo = *host::door::FiguresOf(Read(
        "DORINFO1.DEF", "Some BBS\r\nSid\r\nSysop\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nDORA\r\nDOOR\r\nLund\r\n1\r\n"
                        "25\r\n33\r\n-1\r\n"));
    EXPECT_EQ(host::door::CallerName(dorInfo, host::door::NameChoice::kAlias)->value, "DORA DOOR");
    EXPECT_EQ(dorInfo.level->value, 25);
    EXPECT_EQ(dorInfo.minutesLeft->value, 33);
    EXPECT_FALSE(dorInfo.numDownloads);
    EXPECT_EQ(dorInfo.node->value, 1);  // from its name
}

// The first line is what shows that a file is a DOOR.SYS at all. It must be COM in any capitals,
// one to three digits and at most one colon, with nothing after it; port 0 is accepted too.
TEST_F(DropFilesTest, DoorSysLineOneIsACommPortWithOrWithoutItsColon) {
    for (const char* port : {"COM1", "COM0", "COM1:", "COM0:", "com2:", "COM12", "COM255:"}) {
        const host::door::DropFile file = Read("DOOR.SYS", DoorSysText({{1, port}}));
        EXPECT_TRUE(host::door::FiguresOf(file)) << port;
    }
    for (const char* line : {"PORT", "COM", "COM:", "COMX:", "COM1:x", "COM 1", "1", "COM1234:", "COM1::"}) {
        // Compared as a whole, so the line must be quoted unchanged and the advice must be there
        // to its end.
        EXPECT_EQ(Refusal("DOOR.SYS", DoorSysText({{1, line}})),
                  (dir_ / "DOOR.SYS").string() + ":1: \"" + line + "\" is not a comm port such as COM1:; is this file a DOOR.SYS?");
    }

    // WWIV's own: COM1, LF line ends.
    const host::door::DropFigures wwiv = *host::door::FiguresOf(Read("door.sys", WwivDoorSysText()));
    // The first line of this file has no colon, and its figures must still all be found on the
    // usual lines of the long form.
    EXPECT_EQ(wwiv.realName->value, "Test Caller");
    EXPECT_EQ(wwiv.alias->value, "TESTER");
    EXPECT_EQ(wwiv.node->value, 1);
    EXPECT_EQ(wwiv.level->value, 30);
    EXPECT_EQ(wwiv.minutesLeft->value, 28);
    EXPECT_EQ(wwiv.numUploads->value, 1);
    EXPECT_EQ(wwiv.numDownloads->value, 10);
    EXPECT_EQ(wwiv.kbUploaded->value, 100);
    EXPECT_EQ(wwiv.kbDownloaded->value, 2000);
}

// DOOR32.SYS is where the unit is in doubt, as some hosts write seconds on its minutes line. The
// door settles it by the host, by another file that gives the minutes, or by the limit of 1440 for
// one day, and refuses when none of these does.
TEST_F(DropFilesTest, MinutesLeftAreTakenInAKnownUnitOrRefused) {
    const std::string unknownHost = "Some BBS 1.0";
    // Makes a DOOR32.SYS from WWIV's by changing the software's name and the minutes. The minutes
    // are found from the end with rfind(), so the same digits earlier in the text would not be
    // changed by mistake.
    const auto door32 = [](const std::string& software, const std::string& minutes) {
        std::string text = WwivDoor32SysText();
        text.replace(text.find("WWIV 5.9.0"), 10, software);
        return text.replace(text.rfind("1680"), 4, minutes);
    };
    // `host` is what the door was told about its host; left empty, the host can be told only from
    // the software named in DOOR32.SYS. `minutes` counts only when `refusal` is null.
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::string>> files;
        std::optional<host::door::DropHost> host;
        std::int64_t minutes;   // when taken
        const char* refusal;    // else: from the file's name on
    };
    // The same 1680 has three outcomes: from WWIV it is seconds, and 1680 / 60 gives 28; from
    // Synchronet it is minutes and stays 1680; from an unknown host it is over 1440 and refused,
    // while 1440 itself is taken. Files that give minutes in a known unit must also roughly agree:
    // 9000 seconds in CHAIN.TXT are 150 minutes, too far from the 45 of DOOR.SYS.
    const Case cases[] = {
        {"WWIV's DOOR32.SYS alone: seconds, as its line 4 says WWIV", {{"door32.sys", WwivDoor32SysText()}}, {}, 28, nullptr},
        {"seconds from WWIV, said by the door", {{"door32.sys", door32(unknownHost, "1680")}}, host::door::DropHost::kWwiv, 28, nullptr},
        {"a host not known: minutes up to a day's", {{"door32.sys", door32(unknownHost, "1440")}}, {}, 1440, nullptr},
        {"a host not known: past a day's", {{"door32.sys", door32(unknownHost, "1680")}}, {}, 0,
         "door32.sys:9: the minutes left 1680 are more than a call can have (1440, a day's): the host may write seconds "
         "there; give its DOOR.SYS, CHAIN.TXT or DORINFOn.DEF as well"},
        {"DORINFO1.DEF says it in minutes",
         {{"door32.sys", door32(unknownHost, "1680")}, {"dorinfo1.def", WwivDorInfoText()}}, {}, 28, nullptr},
        {"DOOR.SYS says it in minutes",
         {{"door32.sys", door32(unknownHost, "45")}, {"door.sys", WwivDoorSysText()}}, {}, 28, nullptr},
        {"Synchronet's minutes, its minute bank in them",
         {{"DOOR32.SYS", door32("Synchronet BBS for Linux  Version 3.22", "1680")}}, {}, 1680, nullptr},
        {"ENiGMA's constant", {{"DOOR32.SYS", door32("My Board", "546")}}, host::door::DropHost::kEnigma, 546, nullptr},
        {"all four of WWIV's, a minute or two apart",
         {{"door.sys", WwivDoorSysText()}, {"door32.sys", WwivDoor32SysText()}, {"chain.txt", WwivChainTxtText()},
          {"dorinfo1.def", WwivDorInfoText()}}, {}, 28, nullptr},
        {"CHAIN.TXT far from DOOR.SYS", {{"DOOR.SYS", DoorSysText()}, {"CHAIN.TXT", ChainTxtText("9000.00")}}, {}, 0,
         "DOOR.SYS:19: the minutes left 45 disagree with "},
        {"DORINFO1.DEF in seconds beside DOOR32.SYS in minutes",
         {{"DOOR32.SYS", door32("Synchronet BBS", "45")}, {"DORINFO1.DEF", DorInfoText("TESTER", "", 20, 2700)}},
         {}, 0, "DORINFO1.DEF:12: the minutes left 2700 disagree with "},
    };
    for (const Case& c : cases) {
        std::vector<host::door::DropFile> files;
        for (const auto& [name, text] : c.files) files.push_back(Read(name, text));
        const host::HostResult<host::door::DropFigures> merged = host::door::MergedFigures(files, c.host);
        // The merge works on what Read() has already taken in, so the files can go before the
        // result is checked. Doing it here covers both ways out of the loop body and keeps one
        // case's files from lying beside the next one's.
        for (const auto& [name, text] : c.files) std::filesystem::remove(dir_ / name);
        if (c.refusal) {
            ASSERT_FALSE(merged) << c.what;
            const std::string reason = merged.Error().reason;
            // The expected text begins with the file's name, so joining it to `dir_` gives the
            // start of the reason; the extra 1 in the length is the slash between them.
            EXPECT_EQ(reason.substr(0, dir_.string().size() + 1 + std::string(c.refusal).size()),
                      (dir_ / c.refusal).string()) << c.what;
            continue;
        }
        ASSERT_TRUE(merged) << c.what << ": " << merged.Error().reason;
        EXPECT_EQ(merged->minutesLeft->value, c.minutes) << c.what;
    }
}

// A file left over from an earlier call would give one caller the figures of another, so files
// that do not belong together are refused. Both places are named, because the door can't tell
// which of the two is the stale one.
TEST_F(DropFilesTest, DropFilesOfDifferentCallersOrNodesAreRefusedNamingBoth) {
    // Works on its own copy of the text and swaps both of the fixture's names. The text must hold
    // "Dora Door" and "Doorie": replace() throws if find() did not find them.
    const auto renamed = [](std::string text, const std::string& real, const std::string& alias) {
        text.replace(text.find("Dora Door"), 9, real);
        return text.replace(text.find("Doorie"), 6, alias);
    };
    // `refusal` is the start of the reason from the file's name on. The file it opens with need
    // not be the last one given: in the DORINFO1.DEF case it is DOOR.SYS, the first.
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::string>> files;
        const char* refusal;  // nullptr: taken
    };
    // One shared name is enough, whichever of real name and alias it is, and capitals don't count,
    // since a DORINFO1.DEF may hold "DORA DOOR" for "Dora Door". Nodes are compared only where a
    // line states them: the 1 in DORINFO1.DEF's name does not contradict node 2 in DOOR.SYS.
    const Case cases[] = {
        {"Olle's DOOR32.SYS beside a stale CHAIN.TXT of HexHanna's",
         {{"DOOR32.SYS", renamed(Door32SysText("0", "0"), "Olle Olsson", "Olle")},
          {"CHAIN.TXT", renamed(ChainTxtText(), "Hanna Hex", "HexHanna")}},
         "CHAIN.TXT:2: the caller \"HexHanna\" is not "},
        {"a DORINFO1.DEF of another",
         {{"DOOR.SYS", DoorSysText()}, {"DORINFO1.DEF", DorInfoText("SAM", "SAMPLE")}},
         "DOOR.SYS:36: the caller \"Doorie\" is not "},
        {"two nodes", {{"DOOR.SYS", DoorSysText({{4, "2"}})}, {"DOOR32.SYS", Door32SysText("0", "0", 20, 45, 1)}},
         "DOOR32.SYS:11: the node 1 is not "},
        {"one name in common",
         {{"DOOR.SYS", DoorSysText()}, {"DOOR32.SYS", renamed(Door32SysText("0", "0"), "D. Door", "Doorie")}}, nullptr},
        {"a name in capitals", {{"DOOR.SYS", DoorSysText()}, {"DORINFO1.DEF", DorInfoText("DORA", "DOOR")}}, nullptr},
        {"the node of a DORINFOn.DEF's name is not a line of it",
         {{"DOOR.SYS", DoorSysText({{4, "2"}})}, {"DORINFO1.DEF", DorInfoText("Doorie", "")}}, nullptr},
        {"all four of WWIV's",
         {{"door.sys", WwivDoorSysText()}, {"door32.sys", WwivDoor32SysText()}, {"chain.txt", WwivChainTxtText()},
          {"dorinfo1.def", WwivDorInfoText()}}, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<host::door::DropFile> files;
        for (const auto& [name, text] : c.files) files.push_back(Read(name, text));
        const host::HostResult<host::door::DropFigures> merged = host::door::MergedFigures(files);
        for (const auto& [name, text] : c.files) std::filesystem::remove(dir_ / name);
        if (!c.refusal) {
            EXPECT_TRUE(merged) << c.what << ": " << merged.Error().reason;
            continue;
        }
        ASSERT_FALSE(merged) << c.what;
        const std::string reason = merged.Error().reason;
        // Found at position 0, so the reason has to open with this path and line and not merely
        // contain them.
        EXPECT_EQ(reason.find((dir_ / c.refusal).string()), 0u) << c.what << ": " << reason;
        for (const auto& [name, text] : c.files) EXPECT_NE(reason.find((dir_ / name).string() + ":"), std::string::npos) << reason;
        EXPECT_NE(reason.find("; give the drop files the host wrote for this one call"), std::string::npos) << reason;
    }
    // The node then comes from DOOR.SYS, not from the DORINFO1.DEF's name.
    const host::door::DropFigures node2 = *host::door::MergedFigures(
        {Read("DOOR.SYS", DoorSysText({{4, "2"}})), Read("DORINFO1.DEF", DorInfoText("Doorie", ""))});
    EXPECT_EQ(node2.node->value, 2);
}

// One character in the name stands for the node: 1 to 9 as they are, 0 for 10, and the letters for
// 11 to 36 in either case, so z is 10 + 26 = 36. Two digits still make a valid DORINFO name but
// give no node.
TEST_F(DropFilesTest, DorInfoGivesTheNodeByItsNameAndAOneWordNameOnce) {
    const std::pair<const char*, std::optional<std::int64_t>> names[] = {
        {"DORINFO1.DEF", 1}, {"dorinfo9.def", 9}, {"DORINFO0.DEF", 10}, {"DORINFOa.DEF", 11}, {"DORINFOA.DEF", 11},
        {"dorinfoz.def", 36}, {"DORINFO12.DEF", std::nullopt}, {"DOOR.SYS", std::nullopt},
    };
    for (const auto& [name, node] : names) {
        EXPECT_EQ(host::door::NodeNamedBy(dir_ / name, std::nullopt), node) << name;
        // With WWIV as the host the number in the name is not taken for a node, whatever it is.
        EXPECT_EQ(host::door::NodeNamedBy(dir_ / name, host::door::DropHost::kWwiv), std::nullopt) << name;
    }
    const host::door::DropFigures tenth = *host::door::MergedFigures({Read("DORINFO0.DEF", DorInfoText("tester", "tester"))});
    EXPECT_EQ(tenth.node->value, 10);
    EXPECT_EQ(tenth.node->place.line, 0);
    EXPECT_EQ(host::door::CallerName(tenth, host::door::NameChoice::kAlias)->value, "tester");  // as ENiGMA writes it
    // Each pair of first and last name is followed by the one name expected; the null beside it
    // only fills the pair. A last name that is empty, "NLN", or the first name again in any
    // capitals is dropped, and the spelling of the first name is kept.
    const std::pair<const char*, const char*> people[][2] = {
        {{"TESTER", ""}, {"TESTER", nullptr}}, {{"Dora", "Door"}, {"Dora Door", nullptr}},
        {{"Tester", "TESTER"}, {"Tester", nullptr}}, {{"Ann", "NLN"}, {"Ann", nullptr}},
    };
    for (const auto& person : people) {
        const host::door::DropFigures figures =
            *host::door::FiguresOf(Read("DORINFO1.DEF", DorInfoText(person[0].first, person[0].second)));
        EXPECT_EQ(figures.realName->value, person[1].first);
    }
}

// The door can be pointed at a file that is no drop file, and its reasons end up in logs. A quoted
// value is therefore cut after 12 characters and marked with an ellipsis, enough to recognise the
// line without copying the rest of it.
TEST_F(DropFilesTest, ARefusalQuotesOnlyTheStartOfALine) {
    const std::string secret = "root:$y$j9T$Qm9vQmFyQmF6:19000:0:99999:7:::";
    struct Case {
        const char* name;
        std::string text;
        std::string refusal;  // after the file's path
    };
    // The cut has to hold in each kind of reason: a wrong first line, a field that is no number,
    // and a number out of range, where a 1 and 40 zeros are shown as "100000000000…". In the
    // DOOR32.SYS case substr(3) takes off the fixture's first line, "0" and its CR LF, so that the
    // long line stands in its place.
    const Case cases[] = {
        {"DOOR.SYS", DoorSysText({{1, secret}}), ":1: \"root:$y$j9T$…\" is not a comm port such as COM1:; is this file a DOOR.SYS?"},
        {"DOOR.SYS", DoorSysText({{15, secret}}), ":15: the security level \"root:$y$j9T$…\" is no whole number; "},
        {"CHAIN.TXT", ChainTxtText(secret), ":16: the seconds left \"root:$y$j9T$…\" are no number; "},
        {"CHAIN.TXT", ChainTxtText("1" + std::string(40, '0')), ":16: the seconds left \"100000000000…\" are outside 0 to "},
        {"DOOR32.SYS", secret + "\n" + Door32SysText("0", "0").substr(3), ":1: \"root:$y$j9T$…\" is not a comm type 0, 1 or 2; "},
    };
    for (const Case& c : cases) {
        const std::string refusal = Refusal(c.name, c.text);
        EXPECT_EQ(refusal.substr(0, (dir_ / c.name).string().size() + c.refusal.size()), (dir_ / c.name).string() + c.refusal)
            << refusal;
        // "Qm9v" comes just after the twelfth character, so it would show up if the cut came later
        // or the value were quoted a second time in full.
        EXPECT_EQ(refusal.find("Qm9v"), std::string::npos) << refusal;
    }
}

// These are warnings and not refusals: the file is still read. Each half sets up one condition
// alone and expects exactly one warning, which shows that the two checks don't set each other off.
TEST_F(DropFilesTest, ADropFileThatIsALinkOrInAFolderAnyoneMayWriteIsWarnedOf) {
    // mkdtemp() makes the folder for its owner only, so a regular file in it meets neither
    // condition.
    const host::door::DropFile plain = Read("DOOR.SYS", DoorSysText());
    EXPECT_TRUE(host::door::PlacementWarnings(plain).empty());

    std::filesystem::create_symlink(dir_ / "DOOR.SYS", dir_ / "door32.sys.target");
    std::filesystem::create_directory(dir_ / "linked");
    std::filesystem::create_symlink(dir_ / "DOOR.SYS", dir_ / "linked" / "DOOR.SYS");
    const std::vector<std::string> linked = host::door::PlacementWarnings(*host::door::ReadDropFile(dir_ / "linked" / "DOOR.SYS"));
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_EQ(linked[0], (dir_ / "linked" / "DOOR.SYS").string() +
                             " is a symbolic link: the door read the file it leads to, which the host may not have "
                             "written; give the drop file where the host writes it");

    std::filesystem::create_directory(dir_ / "open");
    WriteBytes(dir_ / "open" / "DOOR.SYS", DoorSysText());
    // The mode is set by chmod() because the umask would take bits away from a newly created
    // folder. With the sticky bit, as /tmp has it, others can't remove the file but can still
    // create one, so the warning must come all the same.
    ASSERT_EQ(::chmod((dir_ / "open").c_str(), 01777), 0);
    const std::vector<std::string> open = host::door::PlacementWarnings(*host::door::ReadDropFile(dir_ / "open" / "DOOR.SYS"));
    ASSERT_EQ(open.size(), 1u);
    EXPECT_NE(open[0].find("/open/DOOR.SYS is in a folder anyone may write in: another user may have put it there"),
              std::string::npos);
}

// The drop file comes first, the stored row fills what it lacks, and with neither the run is
// refused with the missing figures named, not begun with zeros.
TEST_F(DropFilesTest, AMissingFigureComesFromTheStoredRowOrIsRefusedByName) {
    const host::door::DropFigures shortForm = *host::door::FiguresOf(Read("DOOR.SYS", DoorSysText({}, {31, false, "\r\n", true})));
    const host::door::Figure<std::string> name = *host::door::CallerName(shortForm, host::door::NameChoice::kAlias);
    EXPECT_EQ(name.value, "Dora Door");  // the one name a short DOOR.SYS has

    host::HostResult<host::userbase::CallerRow> refused = host::door::CallerRowOf(shortForm, name, std::nullopt, host::door::FiguresFrom::kDropFile);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.Error().reason,
              "no drop file given carries the Kbytes downloaded and the Kbytes uploaded, and \"Dora Door\" has no "
              "stored row to take them from; give DOOR.SYS in its 52-line form or CHAIN.TXT as well");

    // The stored numbers all differ from the drop file's, so each expected value below shows its
    // source: downloads 30 from the file, Kbytes 2222 and 444 from the row. The name differs only
    // in its capitals, and the row's own spelling must be kept so that saving reaches the same
    // row.
    host::userbase::CallerRow stored;
    stored.name = "dora door";
    stored.values = {"dora door", 19, 1, 2222, 3, 444};
    stored.minutesLeft = 9;
    host::HostResult<host::userbase::CallerRow> merged = host::door::CallerRowOf(shortForm, name, stored, host::door::FiguresFrom::kDropFile);
    ASSERT_TRUE(merged) << merged.Error().reason;
    EXPECT_EQ(merged->name, "dora door");  // the stored row's key
    EXPECT_EQ(merged->values.securityLevel, 20);
    EXPECT_EQ(merged->minutesLeft, 45);
    EXPECT_EQ(merged->values.numDownloads, 30u);
    EXPECT_EQ(merged->values.kbDownloaded, 2222u);
    EXPECT_EQ(merged->values.kbUploaded, 444u);

    // Taking the stored figures covers the transfer figures only: downloads become the row's 1,
    // while the level is still the drop file's 20 and not the stored 19.
    host::HostResult<host::userbase::CallerRow> fromStored = host::door::CallerRowOf(shortForm, name, stored, host::door::FiguresFrom::kStored);
    EXPECT_EQ(fromStored->values.numDownloads, 1u);
    EXPECT_EQ(fromStored->values.securityLevel, 20);
    EXPECT_NE(host::door::CallerRowOf(shortForm, name, std::nullopt, host::door::FiguresFrom::kStored).Error().reason.find(
                  "--figures stored: \"Dora Door\" has no stored row"),
              std::string::npos);
}

// No files in either direction but Kbytes in both cannot be true of one caller, which points to a
// host that writes fixed values. With the stored figures chosen the file's transfer figures are
// not used, so there is nothing to warn of.
TEST_F(DropFilesTest, HostConstantsGiveTheContradictionWarningUnlessStoredFiguresAreTaken) {
    const host::door::DropFigures constants = *host::door::FiguresOf(Read("DOOR.SYS", ConstantsDoorSysText()));
    const std::optional<std::string> warning = host::door::ContradictionWarning(constants, host::door::FiguresFrom::kDropFile);
    ASSERT_TRUE(warning);
    EXPECT_NE(warning->find("DOOR.SYS:28: no files uploaded or downloaded, but 200 Kbytes up and 1500 down"),
              std::string::npos);
    EXPECT_FALSE(host::door::ContradictionWarning(constants, host::door::FiguresFrom::kStored));
    const host::door::DropFigures real = *host::door::FiguresOf(Read("DOOR.SYS", DoorSysText()));
    EXPECT_FALSE(host::door::ContradictionWarning(real, host::door::FiguresFrom::kDropFile));
}

// The host reads the file again after the door, so every byte the door has no reason to change
// must stay, line ends and a missing final one included.
TEST_F(DropFilesTest, DoorSysIsRewrittenOnlyInTheChangedLines) {
    // `change` holds the old and new level, then the old and new minutes. `expected` lists the
    // lines that differ afterwards; the whole expected file is built from it in the same shape.
    struct Case {
        const char* what;
        DropFileShape shape;
        host::door::CallerChange change;
        std::map<int, std::string> expected;
    };
    const host::door::CallerChange lowered{20, 19, 45, 62};
    const host::door::CallerChange raised{20, 29, 45, 45};
    const Case cases[] = {
        {"52 CR LF lowered", {52, false, "\r\n", true}, lowered, {{15, "19"}, {18, "3720"}, {19, "62"}, {42, "27"}}},
        {"52 LF no final end", {52, false, "\n", false}, lowered, {{15, "19"}, {18, "3720"}, {19, "62"}, {42, "27"}}},
        {"31 CR LF lowered", {31, false, "\r\n", true}, lowered, {{15, "19"}, {18, "3720"}, {19, "62"}}},
        {"31 and 21 blank", {52, true, "\r\n", true}, lowered, {{15, "19"}, {18, "3720"}, {19, "62"}}},
        {"52 LF raised", {52, false, "\n", true}, raised, {{15, "29"}}},
    };
    for (const Case& c : cases) {
        const host::door::DropFile file = Read("DOOR.SYS", DoorSysText({}, c.shape));
        EXPECT_EQ(host::door::RewrittenDoorSys(file, c.change), DoorSysText(c.expected, c.shape)) << c.what;
    }
    // Credits near the top rise only to the most a DOOR.SYS is read with, so
    // that the file written back reads again.
    const host::door::DropFile rich = Read("DOOR.SYS", DoorSysText({{42, "1966010"}}));
    // 1966010 + 17 would be 1966027, which the reader refuses, so the value stops at 1966020.
    const std::string rewritten = host::door::RewrittenDoorSys(rich, lowered);
    EXPECT_EQ(rewritten, DoorSysText({{15, "19"}, {18, "3720"}, {19, "62"}, {42, "1966020"}}));
    EXPECT_TRUE(host::door::FiguresOf(Read("DOOR.SYS", rewritten)));
    // A line end of its own kept on a line rewritten.
    const host::door::DropFile mixed = Read("DOOR.SYS", DoorSysText({}, {31, false, "\n", true}).replace(0, 6, "COM0:\r\n"));
    EXPECT_EQ(host::door::RewrittenDoorSys(mixed, raised).substr(0, 7), "COM0:\r\n");
}

// The warning comes only when the limit really cut something off: 1966004 + 17 is one too many and
// is warned of, while 1966003 + 17 reaches 1966020 exactly and is not.
TEST_F(DropFilesTest, TimeCreditsHeldWithinWhatIsReadBackAreWarnedOf) {
    const host::door::CallerChange lowered{20, 19, 45, 62};
    const struct {
        std::map<int, std::string> changed;
        DropFileShape shape;
        host::door::CallerChange change;
        bool held;
    } cases[] = {
        {{{42, "1966010"}}, {}, lowered, true},
        {{{42, "1966004"}}, {}, lowered, true},
        {{{42, "1966003"}}, {}, lowered, false},  // 1966020 exactly
        {{{42, "10"}}, {}, lowered, false},
        {{{42, "1966010"}}, {}, {20, 29, 45, 45}, false},   // no minutes added
        {{{42, "1966010"}}, {52, true, "\r\n", true}, lowered, false},  // the short form has no credits
    };
    for (const auto& c : cases) {
        const host::door::DropFile file = Read("DOOR.SYS", DoorSysText(c.changed, c.shape));
        const std::optional<std::string> warning = host::door::HeldValueWarning(file, c.change);
        EXPECT_EQ(warning.has_value(), c.held) << c.changed.at(42);
        // What is written back reads back.
        EXPECT_TRUE(host::door::FiguresOf(Read("DOOR.SYS", host::door::RewrittenDoorSys(file, c.change)))) << c.changed.at(42);
    }
    EXPECT_EQ(host::door::HeldValueWarning(Read("DOOR.SYS", DoorSysText({{42, "1966010"}})), lowered),
              (dir_ / "DOOR.SYS").string() +
                  ":42: the time credits 1966010 and the 17 minutes added are held at 1966020, the most a DOOR.SYS "
                  "is read with");
}

// The host must still be able to open the file as before, so the new contents take over the old
// file's permissions. A folder that does not exist makes the call fail; it is not created.
TEST_F(DropFilesTest, ReplacingAFileKeepsItsModeAndLeavesNothingBeside) {
    const std::filesystem::path path = Write("DOOR.SYS", "old");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(host::door::ReplaceFile(path, "new bytes"));
    EXPECT_EQ(ReadBytes(path), "new bytes");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // The count is of everything in the folder: 1 is the file itself, and a helper file left
    // behind would make it 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
    EXPECT_FALSE(host::door::ReplaceFile(dir_ / "no-folder" / "MODUSER.DAT", "x"));
}

// The limit itself is still allowed: the text is filled up with spaces to exactly 65536 bytes and
// must be read, and one byte more must be refused.
TEST_F(DropFilesTest, ADropFileOverItsLimitIsRefusedNamingThatLimit) {
    std::string large = DoorSysText();
    large += std::string(64 * 1024 - large.size(), ' ');
    // The result is not needed, as Read() itself fails the test if the file is refused.
    Read("DOOR.SYS", large);
    const std::string refusal = Refusal("DOOR.SYS", large + " ");
    EXPECT_NE(refusal.find("DOOR.SYS: cannot be read (larger than the host's limit of 65536 bytes)"), std::string::npos)
        << refusal;
}

// The last line holds the minutes added and not the new total: 62 - 45 = 17. When none are added
// it is left empty like the other lines and not written as 0, while the new level is written in
// both cases.
TEST(ModUser, HoldsTheNewLevelAndTheMinutesAddedAndEmptyLinesElse) {
    EXPECT_EQ(host::door::ModUserText({20, 19, 45, 62}), "\r\n19\r\n\r\n\r\n\r\n\r\n\r\n\r\n17\r\n");
    EXPECT_EQ(host::door::ModUserText({20, 29, 45, 45}), "\r\n29\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
}

// The number is the caller's record at the host, so a wrong one would change another user. Every
// file that carries it must give the same number, and the place reported is that of the first file
// given. DORINFO1.DEF carries none and is passed over, but alone it leads to a refusal.
TEST_F(DropFilesTest, TheHostsKeyIsTheUserNumberTheFilesAgreeOn) {
    const std::string dorInfo = "Some BBS\r\nSid\r\nSysop\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nDORA\r\nDOOR\r\nLund\r\n1\r\n20\r\n45\r\n";
    // 0 can stand for a refusal in `key` because the lowest number accepted is 1. `placeOrRefusal`
    // is then a part of the reason, and otherwise the file and line the number came from.
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::int64_t key;  // 0: refused
        std::string placeOrRefusal;
    } cases[] = {
        {"DOOR.SYS line 26", {{"DOOR.SYS", DoorSysText()}}, 42, "DOOR.SYS:26"},
        {"CHAIN.TXT line 1", {{"CHAIN.TXT", ChainTxtText()}}, 7, "CHAIN.TXT:1"},
        {"DOOR32.SYS line 5, in agreement", {{"DOOR32.SYS", Door32SysText("0", "-1")}, {"CHAIN.TXT", ChainTxtText()}},
         7, "DOOR32.SYS:5"},
        {"DORINFO1.DEF passed over", {{"DORINFO1.DEF", dorInfo}, {"DOOR.SYS", DoorSysText()}}, 42, "DOOR.SYS:26"},
        {"two that disagree", {{"DOOR.SYS", DoorSysText()}, {"CHAIN.TXT", ChainTxtText()}}, 0,
         "CHAIN.TXT:1: the user number 7 is not " + (dir_ / "DOOR.SYS").string() +
             ":26's 42; give the drop files the host wrote for this one call"},
        {"none that carries one", {{"DORINFO1.DEF", dorInfo}}, 0,
         "no drop file given carries the caller's user number"},
        {"no number", {{"DOOR.SYS", DoorSysText({{26, "Dora"}})}}, 0,
         "DOOR.SYS:26: the user number \"Dora\" is no whole number"},
        {"record 0", {{"DOOR.SYS", DoorSysText({{26, "0"}})}}, 0,
         "DOOR.SYS:26: the user number 0 is outside 1 to 2147483647"},
    };
    for (const auto& c : cases) {
        // Adds the case's name to any failure in this pass, including those recorded inside
        // Read(), which doesn't know the case.
        SCOPED_TRACE(c.what);
        std::vector<host::door::DropFile> files;
        for (const auto& [name, bytes] : c.files) files.push_back(Read(name, bytes));
        host::HostResult<host::door::Figure<std::int64_t>> key = host::door::HostKeyOf(files);
        // Fatal on a mismatch, so the branches below never ask for a value or an error that the
        // result does not hold.
        ASSERT_EQ(bool(key), c.key != 0) << (key ? "" : key.Error().reason);
        if (key) {
            EXPECT_EQ(key->value, c.key);
            EXPECT_EQ(key->place.file + ":" + std::to_string(key->place.line), (dir_ / c.placeOrRefusal).string());
        } else {
            EXPECT_NE(key.Error().reason.find(c.placeOrRefusal), std::string::npos) << key.Error().reason;
        }
    }
}

}  // namespace
}  // namespace tolvane::testing
