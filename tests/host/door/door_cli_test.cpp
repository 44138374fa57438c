// `tolvane door` end to end: drop files in, the run as a run, the outcome
// written back where the host reads it, and refused drop files changing
// nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "cli_support.h"
#include "drop_file_fixtures.h"
#include "json_text.h"
#include "pg_support.h"

namespace tolvane::testing {
namespace {

// Every file under `root` with its bytes.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
    // Keyed by full path, so comparing two snapshots shows a file added, removed or changed.
    // Permissions and times are not part of it.
    std::map<std::string, std::string> files;
    // Folders get an entry of their own, so even an empty one left behind makes a difference.
    // is_regular_file follows links: a link to a file is recorded with the bytes it leads to,
    // while a linked folder is not entered.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        files[entry.path().string()] = entry.is_regular_file() ? ReadBytes(entry.path()) : "<folder>";
    return files;
}

// What one lowering changes in the fixture's DOOR.SYS, by line number: the level 20 to 19, the
// seconds left 2700 to 3720, the minutes left 45 to 62, the time credits 10 to 27. The last three
// are one change of 17 minutes: 62 * 60 is 3720, and 10 + 17 is 27.
const std::map<int, std::string> kLowered = {{15, "19"}, {18, "3720"}, {19, "62"}, {42, "27"}};

// Each test has an initialised BBS directory, bbs_, and beside it a folder standing for the one
// where the host writes a node's drop files. Both lie under base_, so a Snapshot of base_ sees
// whatever the door does to either.
class DoorCliTest : public InitialisedBbsTest {
protected:
    DoorCliTest() : InitialisedBbsTest("door-cli") {}

    void SetUp() override {
        // create_directory makes one level and no parents, so base_ has to exist before node1 is
        // made in it.
        InitialisedBbsTest::SetUp();
        hostDir_ = base_ / "node1";
        std::filesystem::create_directory(hostDir_);
    }

    // Returns the full path, ready to be an argument of Door. A second Drop of the same name
    // replaces the file, which tests use to bring in the next caller.
    std::string Drop(const std::string& name, const std::string& bytes) {
        WriteBytes(hostDir_ / name, bytes);
        return (hostDir_ / name).string();
    }
    // Puts the command and DIR in front, so a test's list starts with its drop files and the
    // options follow.
    ProgramResult Door(std::vector<std::string> args) {
        args.insert(args.begin(), {"door", bbs_.string()});
        return RunTolvane(args);
    }
    // The figures in one string, in the order level, downloads, Kbytes down, uploads, Kbytes up,
    // minutes left: "19|30|1500|4|200|62" is Doorie after a lowering. The name goes into the SQL
    // text as it stands, so it must hold no single quote.
    std::string Users(const std::string& name) {
        return SqlText(bbs_ / "bbs.db", "SELECT security_level || '|' || num_downloads || '|' || kb_downloaded || '|' || "
                                        "num_uploads || '|' || kb_uploaded || '|' || minutes_left FROM users WHERE "
                                        "name = '" + name + "'");
    }

    std::filesystem::path hostDir_;
};

TEST_F(DoorCliTest, ANewCallerIsLoweredSavedAndWrittenBackWithTheScreenOfARun) {
    const std::string doorSys = Drop("DOOR.SYS", DoorSysText());
    const std::string result = (base_ / "result.json").string();
    const ProgramResult door = Door({doorSys, "--write-back", "door.sys", "--result", result});
    ASSERT_EQ(door.status, 0) << door.err;
    EXPECT_NE(door.err.find("ran TOLVANE for Doorie on node 1"), std::string::npos) << door.err;

    // Comparing the whole file proves that the other lines, and their line ends, came through the
    // write-back untouched.
    EXPECT_EQ(ReadBytes(doorSys), DoorSysText(kLowered));
    EXPECT_EQ(Users("Doorie"), "19|30|1500|4|200|62");
    EXPECT_EQ(SqlText(bbs_ / "bbs.db", "SELECT old_level || '>' || new_level || ' ' || ratio FROM level_changes "
                                       "WHERE user_name = 'Doorie'"),
              "20>19 both");
    // Comparing whole objects also fails on a key added to the result, not just on a wrong value.
    const nlohmann::json outcome = ParseJson(ReadBytes(result));
    EXPECT_EQ(outcome, ParseJson(R"({"caller":"Doorie","node":1,"old_level":20,"new_level":19,
        "minutes_before":45,"minutes_after":62,"message_subject":"You exceeded your Ratio","early_end":null})"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(hostDir_), {}), 1) << "a file left beside DOOR.SYS";

    // The sample caller Sam Sample has the fixture's figures: the door's
    // screen is the bbs stream of his run, byte for byte.
    const std::string samSys = Drop("DOOR.SYS", DoorSysText({{36, "Sam Sample"}}));
    // The preview has to come before the door and be a dry run: the door saves the lowering in
    // Sam's row, and a run after that would start from other figures and draw another screen.
    const ProgramResult preview =
        RunTolvane({"run", bbs_.string(), "--user", "Sam Sample", "--screen", "bbs", "--dry-run"});
    const ProgramResult samDoor = Door({samSys});
    ASSERT_EQ(samDoor.status, 0) << samDoor.err;
    EXPECT_EQ(samDoor.out, preview.out);
    // These four bytes are the ANSI sequence that erases the display, so nothing is sent to the
    // caller ahead of it.
    EXPECT_EQ(samDoor.out.substr(0, 4), "\x1B[2J");
    EXPECT_EQ(ReadBytes(samSys), DoorSysText({{36, "Sam Sample"}})) << "--write-back none changed DOOR.SYS";
}

TEST_F(DoorCliTest, ANameThatIsNoUtf8IsStoredAsItsCp437Reading) {
    // Each name has bytes in the shape of UTF-8, a lead byte and continuation bytes, that the
    // standard still rules out. A check of the shape alone would store them as they are; here the
    // whole name must fall back to CP437, where 80 is the letter of C3 87.
    const struct {
        const char* given;
        const char* storedHex;  // the UTF-8 of each byte's CP437 letter
    } cases[] = {
        {"A \xC0\x80", "4120E29494C387"},                   // an overlong NUL: "A └Ç"
        {"B \xED\xA0\x80", "4220CF86C3A1C387"},             // a surrogate: "B φáÇ"
        {"C \xF5\x80\x80\x80", "4320E28CA1C387C387C387"},  // past U+10FFFF: "C ⌡ÇÇÇ"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.storedHex);
        const ProgramResult door = Door({Drop("DOOR.SYS", DoorSysText({{36, c.given}}))});
        ASSERT_EQ(door.status, 0) << door.err;
        // The row is found by its first two characters, such as "A ", which are plain ASCII in
        // both readings. The query text so holds none of the bytes under test, and hex() shows
        // what was stored without any decoding on the way.
        EXPECT_EQ(SqlText(bbs_ / "bbs.db", "SELECT hex(name) FROM users WHERE substr(name, 1, 2) = '" +
                                               std::string(c.given, 2) + "'"),
                  c.storedHex);
    }
}

TEST_F(DoorCliTest, ARunTheModuleEndsEarlyStillKeepsTheCallersRowAndSaysWhyInTheResult) {
    // Level 77 has no limits row, which ends the run before it can judge the ratio.
    const std::string doorSys = Drop("DOOR.SYS", DoorSysText({{15, "77"}}));
    const std::string result = (base_ / "result.json").string();
    const ProgramResult door = Door({doorSys, "--write-back", "door.sys", "--result", result});
    ASSERT_EQ(door.status, 0) << door.err;
    // The row is made from the drop file all the same, with the level and the 45 minutes as they
    // came in.
    EXPECT_EQ(Users("Doorie"), "77|30|1500|4|200|45");
    // --write-back was asked for, but with level and minutes unchanged DOOR.SYS keeps its bytes.
    EXPECT_EQ(ReadBytes(doorSys), DoorSysText({{15, "77"}}));
    const nlohmann::json outcome = ParseJson(ReadBytes(result));
    EXPECT_EQ(outcome["early_end"], "level 77 has no limits row");
    // No message was sent to the caller, which the result gives as null and not as an empty
    // string.
    EXPECT_TRUE(outcome["message_subject"].is_null());
    EXPECT_EQ(outcome["new_level"], 77);
}

TEST_F(DoorCliTest, ADryRunWritesNothingAnywhere) {
    const std::string doorSys = Drop("DOOR.SYS", DoorSysText());
    // Taken after the drop file is in place, so the comparison at the end covers what the door
    // itself does: the database, the log, DOOR.SYS and a result.json that must not appear.
    const auto before = Snapshot(base_);
    const ProgramResult door =
        Door({doorSys, "--write-back", "door.sys", "--result", (base_ / "result.json").string(), "--dry-run"});
    ASSERT_EQ(door.status, 0) << door.err;
    EXPECT_NE(door.err.find("dry run of TOLVANE for Doorie"), std::string::npos) << door.err;
    // The dry run still works out the lowering; it is the saving that is left out.
    EXPECT_NE(door.err.find("security level  20 -> 19"), std::string::npos) << door.err;
    EXPECT_EQ(Snapshot(base_), before);
}

TEST_F(DoorCliTest, RefusedDropFilesLeaveTheDirectoryAndTheFilesAsTheyWere) {
    Drop("DOOR.SYS", DoorSysText());
    const std::string badLevel = (base_ / "bad" / "DOOR.SYS").string();
    std::filesystem::create_directory(base_ / "bad");
    WriteBytes(badLevel, DoorSysText({{15, "x20"}}));
    const std::string shortSys = (base_ / "short" / "DOOR.SYS").string();
    std::filesystem::create_directory(base_ / "short");
    // The short form of DOOR.SYS has no Kbyte figures. With no stored row to take them from, the
    // caller is refused.
    WriteBytes(shortSys, DoorSysText({}, {31, false, "\n", true}));
    // Comm type 2 with handle 77, a number at which the door has no open descriptor. door32Local
    // below has type 0, so there the refusal comes from the missing Kbytes and not from the line.
    const std::string door32 = Drop("DOOR32.SYS", Door32SysText("2", "77"));
    const std::string door32Local = (base_ / "short" / "DOOR32.SYS").string();
    WriteBytes(door32Local, Door32SysText("0", "0"));
    const std::string chain = Drop("CHAIN.TXT", ChainTxtText());
    const std::string notes = Drop("NOTES.TXT", "hello\n");
    const std::string escName = (base_ / "esc" / "DOOR.SYS").string();
    std::filesystem::create_directory(base_ / "esc");
    // An escape sequence inside the name would reach the caller's screen and the log if the name
    // were taken.
    WriteBytes(escName, DoorSysText({{36, "Do\x1B[2Jrie"}}));
    // Another caller's CHAIN.TXT beside this one's DOOR32.SYS, another node's
    // DOOR.SYS, a CHAIN.TXT of other minutes.
    const auto folder = [this](const std::string& name) {
        std::filesystem::create_directory(base_ / name);
        return base_ / name;
    };
    // This folder holds DOOR32.SYS beside door32.sys and CHAIN.TXT beside chain.txt as different
    // files, so the test needs a file system that tells upper from lower case.
    const std::filesystem::path mixed = folder("mixed");
    std::string olle = Door32SysText("0", "0");
    olle.replace(olle.find("Dora Door\r\nDoorie"), std::string("Dora Door\r\nDoorie").size(), "Olle Olsson\r\nOlle");
    WriteBytes(mixed / "DOOR32.SYS", olle);
    std::string hanna = ChainTxtText();
    hanna.replace(hanna.find("Doorie\nDora Door"), std::string("Doorie\nDora Door").size(), "HexHanna\nHanna Hex");
    WriteBytes(mixed / "CHAIN.TXT", hanna);
    WriteBytes(mixed / "DOOR.SYS", DoorSysText({{4, "2"}}));
    WriteBytes(mixed / "door32.sys", Door32SysText("0", "0", 20, 45, 1));
    // CHAIN.TXT gives the time left in seconds: 9000 / 60 is 150 minutes, against the 45 of
    // DOOR.SYS.
    WriteBytes(mixed / "chain.txt", ChainTxtText("9000.00"));
    // WWIV's DOOR32.SYS in seconds, its line 4 no longer naming WWIV.
    std::string seconds = WwivDoor32SysText();
    seconds.replace(seconds.find("WWIV 5.9.0"), 10, "Some BBS 1.0");
    WriteBytes(folder("seconds") / "DOOR32.SYS", seconds);
    // A DOOR.SYS linked to a file of the system's, a write-back through a
    // link or into a folder anyone may write in.
    const std::filesystem::path linked = folder("linked");
    std::string shadow = "root:$y$j9T$Qm9vQmFyQmF6:19000:0:99999:7:::\n";
    // Brings the file to forty lines, so it looks long enough for a DOOR.SYS and has to be refused
    // for what its first line holds.
    for (int user = 1; user < 40; ++user) shadow += "user" + std::to_string(user) + ":*:19000:0:99999:7:::\n";
    WriteBytes(base_ / "shadow", shadow);
    std::filesystem::create_symlink(base_ / "shadow", linked / "DOOR.SYS");
    std::filesystem::create_symlink(hostDir_ / "DOOR.SYS", linked / "door.sys");
    const std::filesystem::path open = folder("open");
    WriteBytes(open / "DOOR.SYS", DoorSysText());
    // The mode of a shared temporary folder: anyone may write, and the sticky bit is set. That bit
    // does not make the folder acceptable for a write-back. chmod sets the mode whatever the umask
    // is.
    ASSERT_EQ(::chmod(open.c_str(), 01777), 0);
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{badLevel}, badLevel + ":15: the security level \"x20\" is no whole number; "},
        {{shortSys}, "no drop file given carries the Kbytes downloaded and the Kbytes uploaded, and \"Dora Door\""},
        {{shortSys, door32Local, "--write-back", "moduser"}, "carries the Kbytes downloaded and the Kbytes uploaded"},
        {{door32, chain}, door32 + ":2: handle 77 is no descriptor open to this door"},
        {{chain}, "no drop file given carries the node"},
        {{chain, "--node", "2", "--write-back", "door.sys"}, "--write-back door.sys needs the DOOR.SYS"},
        {{chain, "--node", "2", "--figures", "stored"}, "--figures stored: \"Doorie\" has no stored row"},
        {{notes}, "NOTES.TXT: not a drop file this door reads"},
        {{escName}, escName + ":36: the caller's name holds a control character"},
        {{(hostDir_ / "DOOR.SYS").string(), "--result", (bbs_ / "bbs.db").string()}, "--result"},
        {{(hostDir_ / "DOOR.SYS").string(), (hostDir_ / "DOOR.SYS").string()}, "a second DOOR.SYS"},
        {{(mixed / "DOOR32.SYS").string(), (mixed / "CHAIN.TXT").string()},
         (mixed / "CHAIN.TXT").string() + ":2: the caller \"HexHanna\" is not " + (mixed / "DOOR32.SYS").string() +
             ":7's \"Olle\"; give the drop files the host wrote for this one call"},
        {{(mixed / "DOOR.SYS").string(), (mixed / "door32.sys").string()},
         (mixed / "door32.sys").string() + ":11: the node 1 is not " + (mixed / "DOOR.SYS").string() + ":4's 2; "},
        {{(hostDir_ / "DOOR.SYS").string(), (mixed / "chain.txt").string()},
         (hostDir_ / "DOOR.SYS").string() + ":19: the minutes left 45 disagree with " + (mixed / "chain.txt").string() +
             ":16's 150; "},
        {{(base_ / "seconds" / "DOOR32.SYS").string(), "--node", "1"},
         ":9: the minutes left 1680 are more than a call can have (1440, a day's): the host may write seconds there"},
        {{(linked / "DOOR.SYS").string()},
         (linked / "DOOR.SYS").string() + ":1: \"root:$y$j9T$…\" is not a comm port such as COM1:; is this file a DOOR.SYS?"},
        {{(linked / "door.sys").string(), "--write-back", "door.sys"},
         "cannot write " + (linked / "door.sys").string() + " back: it is a symbolic link; "},
        {{(open / "DOOR.SYS").string(), "--write-back", "moduser"},
         "cannot write " + (open / "MODUSER.DAT").string() + " back: the folder " + open.string() +
             " is one anyone may write in; "},
    };
    // The cases share one snapshot, so none may leave a trace for the next. The --figures stored
    // case, too, counts on no earlier one having saved a row for Doorie.
    const auto before = Snapshot(base_);
    for (const auto& c : cases) {
        const ProgramResult door = Door(c.args);
        // The case that ends in the path of bbs.db, a --result that would overwrite the database,
        // is a wrong command line and gives 2; the refused drop files and write-backs give 1.
        EXPECT_EQ(door.status, c.args.back() == (bbs_ / "bbs.db").string() ? 2 : 1) << c.args[0];
        EXPECT_EQ(Lines(door.err).size(), 1u) << door.err;
        EXPECT_NE(door.err.find(c.says), std::string::npos) << door.err;
        // The message about the linked file may quote the start of its first line, enough to
        // recognise it, but must cut it before the rest of the password field. The other cases
        // pass this check as a matter of course.
        EXPECT_EQ(door.err.find("Qm9v"), std::string::npos) << door.err;
        EXPECT_EQ(door.out, "");
    }
    EXPECT_EQ(Snapshot(base_), before);
}

TEST_F(DoorCliTest, AShortDoorSysTakesItsKbytesFromTheStoredRowAndModUserGetsTheChange) {
    // Comm type 0: stdin and stdout, the name and level from DOOR32.SYS.
    const std::string door32 = Drop("DOOR32.SYS", Door32SysText("0", "0", 20, 45, 3));
    const std::string doorSys = Drop("DOOR.SYS", DoorSysText({{10, "doorie"}, {4, "3"}}, {31, false, "\n", true}));
    Sql(bbs_ / "bbs.db", "UPDATE users SET name = 'Doorie' WHERE name = 'Sam Sample'");
    // Every figure set here differs from the drop files', so the row at the end tells the sources
    // apart: 30 downloads come from DOOR.SYS and not the stored 1, while 1500 and 200 Kbytes can
    // come from the row alone.
    Sql(bbs_ / "bbs.db", "UPDATE users SET security_level = 55, num_downloads = 1, minutes_left = 7 WHERE name = 'Doorie'");
    const ProgramResult door = Door({door32, doorSys, "--write-back", "moduser"});
    ASSERT_EQ(door.status, 0) << door.err;
    EXPECT_NE(door.err.find("on node 3"), std::string::npos) << door.err;
    EXPECT_EQ(Users("Doorie"), "19|30|1500|4|200|62");
    EXPECT_EQ(ReadBytes(hostDir_ / "MODUSER.DAT"), "\r\n19\r\n\r\n\r\n\r\n\r\n\r\n\r\n17\r\n");
    EXPECT_EQ(ReadBytes(doorSys), DoorSysText({{10, "doorie"}, {4, "3"}}, {31, false, "\n", true}));

    // No change, no MODUSER.DAT: Dot Steady keeps her level.
    std::filesystem::remove(hostDir_ / "MODUSER.DAT");
    // These figures keep her within the ratio of level 10, so the run succeeds with nothing for
    // the host to take over.
    const ProgramResult steady = Door({Drop("DOOR.SYS", DoorSysText({{36, "Dot Steady"}, {15, "10"}, {28, "2"},
                                                                      {29, "5"}, {48, "50"}, {49, "100"}})),
                                       "--write-back", "moduser"});
    ASSERT_EQ(steady.status, 0) << steady.err;
    EXPECT_NE(steady.err.find("security level  10 -> 10"), std::string::npos) << steady.err;
    EXPECT_FALSE(std::filesystem::exists(hostDir_ / "MODUSER.DAT"));
}

// The action hook of a lowering runs after the save and before the write-back:
// it stands for whatever swaps a host's file during the run.
TEST_F(DoorCliTest, AWriteBackReplacesOnlyTheFileReadAndGivesItsPermissionBitsAlone) {
    namespace fs = std::filesystem;
    // It has set-ID bits and contents of its own, so a write through a planted link would show in
    // its bytes, and a change of mode in its permissions.
    const fs::path privileged = base_ / "privileged";
    const std::string privilegedBytes = "#!/bin/sh\n";
    // symlink_status looks at the path itself, so a link left in place of the target is not
    // mistaken for the file it leads to.
    const auto mode = [](const fs::path& path) { return fs::symlink_status(path).permissions(); };
    const struct {
        const char* name;
        const char* writeBack;
        const char* target;  // in the host's folder
        fs::perms doorSysMode;
        const char* hook;  // run in the host's folder; empty: none
        const char* says;  // empty: written back
    } cases[] = {
        {"set-ID bits of DOOR.SYS", "door.sys", "DOOR.SYS", fs::perms(06640), "", ""},
        {"DOOR.SYS swapped for a link", "door.sys", "DOOR.SYS", fs::perms(0644), "ln -sf ../privileged DOOR.SYS",
         "DOOR.SYS was left as it is: it is now a link"},
        {"DOOR.SYS rewritten", "door.sys", "DOOR.SYS", fs::perms(0644),
         "printf 'x\\r\\n' > NEW && mv NEW DOOR.SYS", "DOOR.SYS was left as it is: it changed under the door"},
        {"MODUSER.DAT planted as a link", "moduser", "MODUSER.DAT", fs::perms(0644), "ln -s ../privileged MODUSER.DAT",
         "MODUSER.DAT was left as it is: it is now a link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins with Doorie unknown, so the row checked below is the work of this
        // case's run.
        Sql(bbs_ / "bbs.db", "DELETE FROM users WHERE name = 'Doorie'");
        // Also clears the links of the case before; remove takes away the link itself and leaves
        // privileged alone.
        for (const auto& entry : fs::directory_iterator(hostDir_)) fs::remove(entry.path());
        WriteBytes(privileged, privilegedBytes);
        // Set after the write, since writing to a file can clear its set-ID bits.
        fs::permissions(privileged, fs::perms(06755));
        const std::string doorSys = Drop("DOOR.SYS", DoorSysText());
        fs::permissions(doorSys, c.doorSysMode);
        // The action of the case before must not run in a case that has none. remove does not mind
        // a file that is not there.
        fs::remove(bbs_ / "actions" / "RATIO_DW");
        if (*c.hook != '\0') {
            // The hook changes to the host's folder first, so the bare names in it mean the host's
            // files and ../privileged is the file in base_.
            WriteBytes(bbs_ / "actions" / "RATIO_DW", "#!/bin/sh\ncd '" + hostDir_.string() + "' && " + c.hook + "\n");
            fs::permissions(bbs_ / "actions" / "RATIO_DW", fs::perms::owner_all);
        }
        const ProgramResult door = Door({doorSys, "--write-back", c.writeBack});
        const fs::path target = hostDir_ / c.target;
        // Holds for the refused write-backs as well: the save comes first and is not undone,
        // though the door then ends with status 1.
        EXPECT_EQ(Users("Doorie"), "19|30|1500|4|200|62") << "the run was not saved";
        EXPECT_EQ(ReadBytes(privileged), privilegedBytes);
        EXPECT_EQ(mode(privileged), fs::perms(06755));
        if (*c.says == '\0') {
            ASSERT_EQ(door.status, 0) << door.err;
            EXPECT_EQ(ReadBytes(target), DoorSysText(kLowered));
            // 06640 less the set-user-ID and set-group-ID bits. The replacement file keeps the
            // read and write bits, so the host can still read it.
            EXPECT_EQ(mode(target), fs::perms(0640)) << "set-ID bits written back";
            continue;
        }
        EXPECT_EQ(door.status, 1) << door.err;
        EXPECT_NE(door.err.find(c.says), std::string::npos) << door.err;
        // The first and the last place found are the same, so the message is given once.
        EXPECT_EQ(door.err.find(c.says), door.err.rfind(c.says)) << door.err;
        // Where the hook made a link, it must still be that link, leading to the same place. In
        // the other case the file has to hold what the hook wrote, not what the door would have.
        if (std::string_view(c.hook).starts_with("ln ")) {
            ASSERT_TRUE(fs::is_symlink(target));
            EXPECT_EQ(fs::read_symlink(target), "../privileged");
        } else {
            EXPECT_EQ(ReadBytes(target), "x\r\n");
        }
        // A refused write-back must not fall back on a real MODUSER.DAT; the link planted by the
        // last case is allowed for.
        EXPECT_FALSE(fs::exists(hostDir_ / "MODUSER.DAT") && !fs::is_symlink(hostDir_ / "MODUSER.DAT"));
    }
}

TEST_F(DoorCliTest, HostConstantsAreWarnedOfInTheSummaryAndTheLogOrTakenFromTheStoredRow) {
    // Its DOOR32.SYS: "telnet" with no socket passed, the door on stdin and stdout.
    const std::string door32 = Drop("DOOR32.SYS", Door32SysText("2", "-1", 30, 546, 1));
    // Its transfer counts are constants of the host: no files in either direction, yet 200 and
    // 1500 Kbytes. The door goes on with them but says so.
    const std::string doorSys = Drop("DOOR.SYS", ConstantsDoorSysText());
    const ProgramResult door = Door({door32, doorSys, "--name", "real"});
    ASSERT_EQ(door.status, 0) << door.err;
    EXPECT_EQ(door.out.substr(0, 4), "\x1B[2J");
    const std::string warning = doorSys + ":28: no files uploaded or downloaded, but 200 Kbytes up and 1500 down";
    EXPECT_NE(door.err.find("tolvane: warning: " + warning), std::string::npos) << door.err;
    EXPECT_NE(ReadBytes(bbs_ / "logs" / "host.log").find(warning), std::string::npos);
    EXPECT_EQ(Users("Dora Door"), "29|0|1500|0|200|256");  // lowered: the Kbyte ratio is exceeded

    // Gives the row counts that the DOOR.SYS contradicts. With --figures stored they must survive
    // the run as 3 and 9, where the run before saved zeros, and the warning has no more cause.
    Sql(bbs_ / "bbs.db", "UPDATE users SET num_downloads = 3, num_uploads = 9 WHERE name = 'Dora Door'");
    const ProgramResult stored = Door({doorSys, "--name", "real", "--figures", "stored"});
    ASSERT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(stored.err.find("no files uploaded or downloaded"), std::string::npos) << stored.err;
    EXPECT_EQ(SqlText(bbs_ / "bbs.db", "SELECT num_downloads || '|' || num_uploads FROM users WHERE name = 'Dora Door'"),
              "3|9");
}

TEST_F(DoorCliTest, WwivsDropFilesAreTakenWithTheirMinutesLeftInMinutes) {
    const std::string doorSys = Drop("door.sys", WwivDoorSysText());
    const std::string door32 = Drop("door32.sys", WwivDoor32SysText());
    const std::string chain = Drop("chain.txt", WwivChainTxtText());
    const std::string dorInfo = Drop("dorinfo1.def", WwivDorInfoText());
    // The first makes TESTER's row, which gives the others the transfer figures.
    const std::vector<std::string> cases[] = {{doorSys}, {door32}, {door32, dorInfo}, {dorInfo}, {doorSys, door32, chain, dorInfo}};
    for (const auto& files : cases) {
        SCOPED_TRACE(files.size() == 1 ? files[0] : std::to_string(files.size()) + " files");
        // Puts a wrong time in the row, so the 28 found below has to come from the drop files. On
        // the first pass there is no row yet and the update changes nothing.
        Sql(bbs_ / "bbs.db", "UPDATE users SET minutes_left = 7 WHERE name = 'TESTER'");
        const ProgramResult door = Door(files);
        ASSERT_EQ(door.status, 0) << door.err;
        const ReportedRun run = ReadSummary("TESTER", door);
        EXPECT_EQ(run.minutesBefore, 28) << door.err;
        EXPECT_NE(door.err.find("ran TOLVANE for TESTER on node 1"), std::string::npos) << door.err;
    }
    // LIKE takes no notice of ASCII case, so a second row under another spelling, or with the name
    // doubled, would be counted too.
    EXPECT_EQ(SqlInteger(bbs_ / "bbs.db", "SELECT count(*) FROM users WHERE name LIKE '%test%'"), 1);
}

TEST_F(DoorCliTest, ADorInfoGivesTheNodeByItsNameAndAOneWordNameOnce) {
    // As ENiGMA writes it for node 10: the name's one word as first and last name.
    Sql(bbs_ / "bbs.db", "UPDATE users SET name = 'tester' WHERE name = 'Sam Sample'");
    // The node is the digit in the file's name, with 0 for 10. The text inside carries the name
    // twice, which must come out as "tester" and find the renamed row.
    const ProgramResult door = Door({Drop("DORINFO0.DEF", DorInfoText("tester", "tester", 20, 45))});
    ASSERT_EQ(door.status, 0) << door.err;
    EXPECT_NE(door.err.find("ran TOLVANE for tester on node 10"), std::string::npos) << door.err;
    // The trailing % would also count a row made for "tester tester".
    EXPECT_EQ(SqlInteger(bbs_ / "bbs.db", "SELECT count(*) FROM users WHERE name LIKE 'tester%'"), 1);
    EXPECT_EQ(SqlInteger(bbs_ / "bbs.db", "SELECT security_level FROM users WHERE name = 'tester'"), 19);
    // --node wins, as over any drop file's node.
    Sql(bbs_ / "bbs.db", "UPDATE users SET security_level = 20 WHERE name = 'tester'");
    // The file name alone would give node 10 again, so the 3 in the summary can come from the
    // option only.
    const ProgramResult given = Door({Drop("DORINFO0.DEF", DorInfoText("tester", "tester", 20, 45)), "--node", "3"});
    EXPECT_NE(given.err.find("ran TOLVANE for tester on node 3"), std::string::npos) << given.err;
}

TEST_F(DoorCliTest, ALinkedDropFileAndADoorWithNoCallerAreWarnedOfAndRunAsBefore) {
    const std::string doorSys = Drop("DOOR.SYS", DoorSysText());
    std::filesystem::create_directory(base_ / "linked");
    std::filesystem::create_symlink(doorSys, base_ / "linked" / "DOOR.SYS");
    const std::string linked = (base_ / "linked" / "DOOR.SYS").string();
    // stdin /dev/null and stdout a file, as WWIV's exec mode Normal starts a door.
    const ProgramResult door = Door({linked});
    ASSERT_EQ(door.status, 0) << door.err;
    EXPECT_EQ(door.out.substr(0, 4), "\x1B[2J");
    // The figures are those of a run on the file itself: neither warning changes the outcome.
    EXPECT_EQ(Users("Doorie"), "19|30|1500|4|200|62");
    const std::string log = ReadBytes(bbs_ / "logs" / "host.log");
    // Both warnings come from the one run. The second is written as a std::string because the
    // loop's list needs elements of one type.
    for (const std::string& warning :
         {linked + " is a symbolic link: the door read the file it leads to, which the host may not have written; "
                   "give the drop file where the host writes it",
          std::string("no caller was connected: neither stdin nor stdout is a terminal or a socket, and no DOOR32.SYS "
                      "gives a socket; the run went on as for a caller")}) {
        EXPECT_NE(door.err.find("tolvane: warning: " + warning), std::string::npos) << door.err;
        EXPECT_NE(log.find("tolvane: warning: " + warning), std::string::npos) << log;
    }
}

TEST_F(DoorCliTest, TimeCreditsWrittenBackAreHeldWhereTheDoorReadsThemWithAWarning) {
    // With 17 minutes added the credits would be 1966027, over the 1966020 up to which a DOOR.SYS
    // is accepted.
    const std::string doorSys = Drop("DOOR.SYS", DoorSysText({{42, "1966010"}}));
    const ProgramResult door = Door({doorSys, "--write-back", "door.sys"});
    ASSERT_EQ(door.status, 0) << door.err;
    // The credits alone are held; the level, the seconds and the minutes are written as in any
    // lowering, and the run still ends with status 0.
    EXPECT_EQ(ReadBytes(doorSys), DoorSysText({{15, "19"}, {18, "3720"}, {19, "62"}, {42, "1966020"}}));
    const std::string warning = "tolvane: warning: " + doorSys +
                                ":42: the time credits 1966010 and the 17 minutes added are held at 1966020, the most "
                                "a DOOR.SYS is read with";
    EXPECT_NE(door.err.find(warning + "\n"), std::string::npos) << door.err;
    EXPECT_NE(ReadBytes(bbs_ / "logs" / "host.log").find(warning + "\n"), std::string::npos);
    // The next door reads the file written back.
    const ProgramResult again = Door({doorSys});
    EXPECT_EQ(again.status, 0) << again.err;
}

// A descriptor the door inherits, open for the test's scope.
class Inherited {
public:
    explicit Inherited(int descriptor) : descriptor_(descriptor) {}
    ~Inherited() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    Inherited(const Inherited&) = delete;
    Inherited& operator=(const Inherited&) = delete;
    int Number() const { return descriptor_; }

private:
    int descriptor_;
};

// A socket on 127.0.0.1 of `type` with a port of its own, inherited by the door.
int LoopbackSocket(int type) {
    const int descriptor = ::socket(AF_INET, type, 0);
    // Zeroed, so the port is 0 and bind has the system pick a free one. The socket is made without
    // SOCK_CLOEXEC, which is what lets the door inherit it. The checks are EXPECT because an
    // ASSERT cannot stand in a function that returns a value.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return descriptor;
}

// Finds out the port that bind picked and connects the socket to it. What is sent on a datagram
// socket set up so comes back to the same socket, where the test can look for it.
int ConnectedToItself(int descriptor) {
    sockaddr_in self{};
    socklen_t size = sizeof self;
    EXPECT_EQ(::getsockname(descriptor, reinterpret_cast<sockaddr*>(&self), &size), 0);
    EXPECT_EQ(::connect(descriptor, reinterpret_cast<sockaddr*>(&self), size), 0);
    return descriptor;
}

TEST_F(DoorCliTest, Door32HandleThatIsNotTheCallersConnectionIsRefusedWithNothingWritten) {
    // The host's own files and services, each a descriptor the door inherits.
    const std::string hostFileText = "27 bytes of the host's own\n";
    WriteBytes(base_ / "host-file", hostFileText);
    // Open for writing as well, so a door that took this handle for the caller would really change
    // the file.
    const Inherited file(::open((base_ / "host-file").c_str(), O_RDWR));
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const Inherited pipeRead(pipeEnds[0]);
    const Inherited pipeWrite(pipeEnds[1]);
    const Inherited listener(LoopbackSocket(SOCK_STREAM));
    ASSERT_EQ(::listen(listener.Number(), 1), 0);
    const Inherited datagrams(ConnectedToItself(LoopbackSocket(SOCK_DGRAM)));
    // Bound but neither listening nor connected, a stream socket with no one at the other end.
    const Inherited unconnected(LoopbackSocket(SOCK_STREAM));
    const struct {
        int handle;
        std::string kind;
    } cases[] = {
        {file.Number(), "a regular file"},          {pipeWrite.Number(), "a pipe"},
        {listener.Number(), "a listening socket"},  {datagrams.Number(), "a datagram socket"},
        {unconnected.Number(), "a socket connected to no one"},
    };
    // DOOR32.SYS gives the line and the node, CHAIN.TXT the figures it lacks, so the handle is the
    // one thing left to refuse.
    const std::string chain = Drop("CHAIN.TXT", ChainTxtText());
    for (const auto& c : cases) {
        const std::string door32 = Drop("DOOR32.SYS", Door32SysText("2", std::to_string(c.handle)));
        // Taken inside the loop and after the Drop, since each case writes a DOOR32.SYS of its
        // own.
        const auto before = Snapshot(base_);
        const ProgramResult door = Door({door32, chain});
        EXPECT_EQ(door.status, 1) << c.kind << "\n" << door.err;
        EXPECT_EQ(door.err, "tolvane: " + door32 + ":2: handle " + std::to_string(c.handle) + " is " + c.kind +
                                ", not the caller's connection; have the host pass the caller's socket, or write -1\n");
        EXPECT_EQ(door.out, "");
        EXPECT_EQ(Snapshot(base_), before) << c.kind;
    }
    EXPECT_EQ(ReadBytes(base_ / "host-file"), hostFileText);
    char byte;
    // MSG_DONTWAIT makes recv return -1 at once when nothing has arrived, where a plain recv would
    // block the test.
    EXPECT_EQ(::recv(datagrams.Number(), &byte, 1, MSG_DONTWAIT), -1) << "the screen went out as a datagram";
    ASSERT_EQ(::close(pipeEnds[1]), 0);
    // An empty pipe with no writer left reads as 0, the end of the file; a byte of the screen
    // would make it 1.
    EXPECT_EQ(::read(pipeRead.Number(), &byte, 1), 0) << "the screen went into the pipe";
}

TEST_F(DoorCliTest, ConnectTakesAnIpAddressAndPortAndRefusesWhatItCannotReach) {
    const std::string door32 = Drop("DOOR32.SYS", Door32SysText("2", "-1"));
    const std::string withHandle = (base_ / "DOOR32.SYS").string();
    // Kept in base_ because it needs the same file name as the one in the host's folder.
    WriteBytes(withHandle, Door32SysText("2", "7"));
    const std::string chain = Drop("CHAIN.TXT", ChainTxtText());
    // A port that nothing listens on, so connecting to it is refused at once and does not wait for
    // a timeout.
    const std::string nobody = "127.0.0.1:" + std::to_string(FreePort());
    const std::string shape = "is not an IP address and port such as 127.0.0.1:PORT or [::1]:PORT (no host names)";
    // Status 2 is for text that is no address and port, 1 for a good one that cannot be used. The
    // shape is strict: 127.1 is a short form some parsers accept, port 0 cannot be called, and
    // ::1:2323 lacks the brackets that tell address from port.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{door32, chain, "--connect", "localhost:2323"}, 2, "--connect \"localhost:2323\" " + shape},
        {{door32, chain, "--connect", "127.0.0.1"}, 2, "--connect \"127.0.0.1\" " + shape},
        {{door32, chain, "--connect", "127.1:2323"}, 2, "--connect \"127.1:2323\" " + shape},
        {{door32, chain, "--connect", "127.0.0.1:0"}, 2, "--connect \"127.0.0.1:0\" " + shape},
        {{door32, chain, "--connect", "::1:2323"}, 2, "--connect \"::1:2323\" " + shape},
        {{door32, chain, "--connect", nobody}, 1,
         "cannot connect to the caller's line at " + nobody + ": Connection refused"},
        {{withHandle, chain, "--connect", nobody}, 1,
         withHandle + ":2: handle 7 names the caller's line as --connect does; give one of them"},
    };
    const auto before = Snapshot(base_);
    for (const auto& c : cases) {
        const ProgramResult door = Door(c.args);
        // args[3] is the value after --connect, so each case keeps its order: two drop files, the
        // option, its value.
        EXPECT_EQ(door.status, c.status) << c.args[3];
        EXPECT_EQ(Lines(door.err).size(), 1u) << door.err;
        EXPECT_EQ(door.err, "tolvane: " + c.says + "\n") << c.args[3];
        EXPECT_EQ(door.out, "");
    }
    EXPECT_EQ(Snapshot(base_), before);
}

// The Online Programs entry door-setup prints for Synchronet, its command
// line run as Synchronet runs it (%f the DOOR.SYS, %# the node), writes
// the DOOR.SYS back that Synchronet reads with Modify User Data on.
TEST_F(DoorCliTest, TheCommandLineDoorSetupPrintsForSynchronetWritesDoorSysBack) {
    // No --program is given, so the entry names the program itself, and the words printed can be
    // checked against the one under test.
    const ProgramResult setup = RunTolvane({"door-setup", "synchronet", bbs_.string()});
    ASSERT_EQ(setup.status, 0) << setup.err;
    // The newline makes the label match at the start of a line only. It also means that at points
    // to the end of the line before, so the search for this line's end starts at at + 1.
    const std::string label = "\nCommand Line";
    const std::size_t at = setup.out.find(label);
    ASSERT_NE(at, std::string::npos) << setup.out;
    std::istringstream command(setup.out.substr(at + label.size(), setup.out.find('\n', at + 1) - at - label.size()));
    const std::string doorSys = Drop("DOOR.SYS", DoorSysText());
    std::vector<std::string> words;
    // Splits at white space without regard to quotes, so neither the paths of the test nor that of
    // the program may hold a space.
    for (std::string word; command >> word;) words.push_back(word == "%f" ? doorSys : word == "%#" ? "1" : word);
    ASSERT_GE(words.size(), 2u);
    // canonical resolves links and dots, so two spellings of one path compare as equal.
    EXPECT_EQ(std::filesystem::canonical(words[0]), std::filesystem::canonical(TolvaneProgram()));
    // The first word is left out because RunTolvane supplies the program itself.
    const ProgramResult door = RunTolvane({words.begin() + 1, words.end()});
    ASSERT_EQ(door.status, 0) << door.err;
    EXPECT_EQ(ReadBytes(doorSys), DoorSysText(kLowered));
    EXPECT_EQ(Users("Doorie"), "19|30|1500|4|200|62");
}

// The summary and the log name what the door wrote: the caller's row made or
// updated, the DOOR.SYS lines rewritten or MODUSER.DAT, the result; a dry run
// what it would write, logging nothing; what changed nothing is in the
// summary alone.
TEST_F(DoorCliTest, TheSummaryAndTheLogNameWhatTheDoorWrote) {
    const std::string db = (bbs_ / "bbs.db").string();
    const std::string result = (base_ / "result.json").string();
    const std::string doorSys = (hostDir_ / "DOOR.SYS").string();
    const std::string modUser = (hostDir_ / "MODUSER.DAT").string();
    const std::string made = "the row of Doorie in " + db + ", made from the drop files";
    const std::string rewritten = doorSys + ": line 15 20 -> 19, line 18 2700 -> 3720, line 19 45 -> 62, line 42 10 -> 27";
    // The cases run in this order on one database, and each expects the figures the one before
    // left. The first saves 19 and 62; the second reads 20 and 45 from DOOR.SYS, hence 19 -> 20
    // and 62 -> 45, and its run ends at 19 and 62 again. The dry run saves nothing, so the fourth
    // still starts from 19. It leaves 77 and 45, which is why the fifth finds the row unchanged.
    const struct {
        const char* name;
        std::string doorSys;
        std::vector<std::string> options;
        std::vector<std::string> wrote;  // in the summary, and in the log unless a dry run
        std::vector<std::string> summaryOnly;
    } cases[] = {
        {"a new caller written back into DOOR.SYS", DoorSysText(), {"--write-back", "door.sys", "--result", result},
         {made, rewritten, result + ": the run's outcome as one JSON object"}, {}},
        {"the same caller again, into MODUSER.DAT", DoorSysText(), {"--write-back", "moduser"},
         {"the row of Doorie in " + db + ", updated from the drop files: level 19 -> 20, minutes left 62 -> 45",
          modUser + ": line 2 the level 19, line 9 17 minutes added, the other lines empty"},
         {}},
        {"a dry run", DoorSysText(), {"--write-back", "door.sys", "--dry-run"},
         {"the row of Doorie in " + db + ", updated from the drop files: level 19 -> 20, minutes left 62 -> 45",
          rewritten},
         {}},
        {"a caller the run does not change", DoorSysText({{15, "77"}}), {"--write-back", "door.sys"},
         {"the row of Doorie in " + db + ", updated from the drop files: level 19 -> 77, minutes left 62 -> 45"},
         {"nothing back to " + doorSys + ": the run changed neither the level nor the minutes"}},
        {"the row as the drop files have it", DoorSysText({{15, "77"}}), {},
         {}, {"the row of Doorie in " + db + ", which held the drop files' figures already"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(modUser);
        Drop("DOOR.SYS", c.doorSys);
        // Each case then reads the lines of its own run alone. A dry run makes no log, which is
        // why a file that is not there counts as empty below.
        std::filesystem::remove(bbs_ / "logs" / "host.log");
        std::vector<std::string> args = {doorSys};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramResult door = Door(args);
        ASSERT_EQ(door.status, 0) << door.err;
        const bool dryRun = std::find(c.options.begin(), c.options.end(), "--dry-run") != c.options.end();
        const std::string log = std::filesystem::exists(bbs_ / "logs" / "host.log") ? ReadBytes(bbs_ / "logs" / "host.log") : "";
        for (const std::string& line : c.wrote) {
            // The newlines on both sides make the match cover a whole line of the summary, with
            // nothing added after the expected text.
            EXPECT_NE(door.err.find((dryRun ? "\n  would write     " : "\n  wrote           ") + line + "\n"),
                      std::string::npos)
                << line << "\n" << door.err;
            // One check for both ways: the line has to be in the log after a real run and must be
            // missing after a dry run.
            EXPECT_EQ(log.find(": tolvane: door of Doorie wrote " + line + "\n") != std::string::npos, !dryRun)
                << line << "\n" << log;
        }
        for (const std::string& line : c.summaryOnly) {
            // These lines stand under the same "wrote" label although they say that nothing was
            // changed.
            EXPECT_NE(door.err.find("\n  wrote           " + line + "\n"), std::string::npos) << line << "\n" << door.err;
            EXPECT_EQ(log.find(line), std::string::npos) << log;
        }
        if (dryRun) {
            EXPECT_EQ(log, "");
        }
    }
}

// A door its host runs as a user who may not write DIR is told, in the one
// line it fails with, whose the folder is and what to do.
TEST_F(DoorCliTest, ADoorRunAsAUserWhoCannotWriteTheDirectoryNamesItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "skipped: running the door as another user needs root";
    namespace fs = std::filesystem;
    // The door runs as another user, who may have no way into the folder the program was built in,
    // so program and module are copied to base_.
    const ProgramCopy copy = CopyProgramAndModule(base_ / "programs", TOLVANE_MODULE_PATH);
    // Without these bits the other user could not pass through base_ to the program, the drop file
    // or the BBS directory, and the door would fail for another reason than the one tested.
    fs::permissions(base_, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    const std::string doorSys = Drop("DOOR.SYS", DoorSysText());
    // The host's folder is opened to everyone, so the BBS directory is what stops the door.
    fs::permissions(hostDir_, fs::perms::all);
    ChildSetup setup;
    setup.user = 65534;
    setup.program = copy.program;
    const std::string root = bbs_.string();
    // The order counts: the first case needs msgtmp/1 to be absent, and the second makes it. It is
    // made by this process, so root owns it, and the door gets one step further, to the lock file.
    const struct {
        const char* name;
        bool nodeFolder;  // msgtmp/1 made before, by its owner
        std::string says;
    } cases[] = {
        {"the node's folder not yet made", false,
         "tolvane: cannot create " + root + "/msgtmp/1: Permission denied; tolvane runs as nobody, but " + root +
             "/msgtmp belongs to root: run the door as root, or chown -R nobody " + root + "\n"},
        {"the node's folder made by its owner", true,
         "tolvane: cannot use the lock of node 1, " + root + "/msgtmp/1/LOCK: Permission denied; tolvane runs as "
         "nobody, but " + root + "/msgtmp/1 belongs to root: run the door as root, or chown -R nobody " + root + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.nodeFolder) fs::create_directories(bbs_ / "msgtmp" / "1");
        const ProgramResult door = RunTolvaneWithin(std::chrono::seconds(60), {"door", root, doorSys}, setup);
        EXPECT_EQ(door.status, 1) << door.err;
        // The whole of stderr is compared, so the advice has to be the one thing the door says.
        EXPECT_EQ(door.err, c.says);
        // The door fails before it saves, so the caller has no row after either case.
        EXPECT_EQ(SqlText(bbs_ / "bbs.db", "SELECT count(*) FROM users WHERE name = 'Doorie'"), "0");
    }
}

TEST(DoorOnPostgres, SavesTheLoweringInTheSharedDatabase) {
    TOLVANE_REQUIRE_TEST_SERVER();
    const ThrowawayDatabase database;
    // mkdtemp writes the name it chose over the XXXXXX, so it needs a string it may change, and
    // the path is read from pattern after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "door-pg-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path base = pattern;
    const std::string bbs = (base / "bbs").string();
    // The directory is tied to the shared database at init; the door command below gets no
    // --database and has to find it through the directory.
    ASSERT_EQ(RunTolvane({"init", bbs, "--database", database.ConnectionText()}).status, 0);
    WriteBytes(base / "DOOR.SYS", DoorSysText());
    const ProgramResult door = RunTolvane({"door", bbs, (base / "DOOR.SYS").string(), "--write-back", "door.sys"});
    EXPECT_EQ(door.status, 0) << door.err;
    EXPECT_EQ(PgText(database.ConnectionText(),
                     "SELECT security_level || '|' || minutes_left FROM users WHERE name = 'Doorie'"),
              "19|62");
    // One row shows that the lowering was recorded in the same database as the user, and recorded
    // once.
    EXPECT_EQ(PgInteger(database.ConnectionText(), "SELECT count(*) FROM level_changes WHERE user_name = 'Doorie'"), 1);
    EXPECT_EQ(ReadBytes(base / "DOOR.SYS"), DoorSysText(kLowered));
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace tolvane::testing
