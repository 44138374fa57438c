// `tolvane door --host`: the door under the BBS package it serves. For WWIV,
// on a copy of a user.lst and the CHAIN.TXT the real WWIV wrote (user 2
// TESTER at SL 30, 1 file and 100 Kbytes up, 10 files and 2000 Kbytes down):
// the caller known by WWIV's user number, judged on WWIV's figures, and
// lowered in user.lst by its one SL byte once the run is saved. For
// Synchronet, the write-back it reads for the door's type.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "drop_file_fixtures.h"
#include "pg_support.h"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

// The fixture folder, fixed when the tests are built. A file that a door run writes to is copied
// out of here first, so the tests share the originals unchanged.
const fs::path kData = TOLVANE_HOSTBASE_DATA;
// user.lst is read as records of 1024 bytes with the SL in byte 584 of each. The user number is
// the record's index, with record 0 ahead of user 1, so no one is subtracted from it.
constexpr std::size_t kRecord = 1024, kSl = 584;

// Maps each path below `root` to its bytes, so that comparing two snapshots shows a file that was
// added, removed or altered. Times and permissions are not part of it, and `root` itself is not
// listed.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    // Folders get an entry as well, so even an empty folder left behind by a refused run makes the
    // snapshots differ.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        files[entry.path().string()] = entry.is_regular_file() ? ReadBytes(entry.path()) : "<folder>";
    return files;
}

// WWIV's DOOR.SYS for TESTER, user 2, in the fixture's form.
std::string TesterDoorSys(const std::map<int, std::string>& changed = {}) {
    // The keys are line numbers of DOOR.SYS counted from 1: 15 the level, 19 the minutes left, 26
    // the user number, 28 and 29 files up and down, 48 and 49 Kbytes up and down.
    std::map<int, std::string> lines = {{10, "Test Caller"}, {15, "30"}, {26, "2"}, {36, "TESTER"}, {28, "1"},
                                        {29, "10"},          {48, "100"}, {49, "2000"}, {19, "28"}};
    // Applied after the defaults, so a line named in `changed` replaces TESTER's value and a line
    // he has no default for is added.
    for (const auto& [line, text] : changed) lines[line] = text;
    return DoorSysText(lines);
}

// Puts a WWIV folder and a separate drop folder under `base_` beside the initialised BBS. Tests
// pick the host by `--host` or by writing tolvane.conf; no conf naming one is written here, so
// each test starts without a host.
class DoorHostTest : public InitialisedBbsTest {
protected:
    DoorHostTest() : InitialisedBbsTest("door-host") {}

    void SetUp() override {
        InitialisedBbsTest::SetUp();
        wwiv_ = base_ / "wwiv";
        fs::create_directories(wwiv_ / "data");
        fs::copy_file(kData / "user.lst", UserList());
        // Read before any door has run: these are the bytes that later comparisons take as the
        // untouched user base.
        userList_ = ReadBytes(UserList());
        drops_ = base_ / "temp";
        fs::create_directory(drops_);
        fs::copy_file(kData / "chain.txt", drops_ / "chain.txt");
    }

    fs::path UserList() const { return wwiv_ / "data" / "user.lst"; }
    // The KIND:PATH form of a host. The path is WWIV's root folder, and the door looks for
    // data/user.lst below it.
    std::string Host() const { return "wwiv:" + wwiv_.string(); }
    std::string Chain() const { return (drops_ / "chain.txt").string(); }
    // `name` in the drop folder, or in a folder of its own beside it.
    std::string Drop(const std::string& name, const std::string& bytes, const std::string& folder = "") const {
        // A folder of its own lets several files called DOOR.SYS exist at once, as the table of
        // refused calls needs; in the shared drop folder the later one would overwrite the
        // earlier.
        const fs::path dir = folder.empty() ? drops_ : base_ / folder;
        fs::create_directories(dir);
        WriteBytes(dir / name, bytes);
        return (dir / name).string();
    }
    // Runs `tolvane door` on the test's BBS. `args` is taken by value, so the two words put in
    // front do not reach the caller's own list, and a table row can be used again.
    ProgramResult Door(std::vector<std::string> args) const {
        args.insert(args.begin(), {"door", bbs_.string()});
        return RunTolvane(args);
    }
    std::string Db(const std::string& query) const { return SqlText(bbs_ / "bbs.db", query); }
    // TESTER's row in TOLVANE's own database, as level, files down, Kbytes down, files up and
    // Kbytes up. Down comes before up, so the fixture's figures after a lowering read
    // 29|10|2000|1|100.
    std::string Tester() const {
        return Db("SELECT security_level || '|' || num_downloads || '|' || kb_downloaded || '|' || num_uploads || '|' "
                  "|| kb_uploaded FROM users WHERE name = 'TESTER'");
    }
    // user.lst as it was with TESTER's SL byte `sl`.
    std::string UserListWithSl(char sl) const {
        std::string bytes = userList_;
        bytes[2 * kRecord + kSl] = sl;
        return bytes;
    }
    std::string Log() const { return ReadBytes(bbs_ / "logs" / "host.log"); }

    fs::path wwiv_;
    fs::path drops_;
    // user.lst as copied from the fixtures; tests build their expected bytes from it and do not
    // alter it.
    std::string userList_;
};

TEST_F(DoorHostTest, AWwivCallerIsLoweredInUserLstByTheSlByteAloneOnceTheRunIsSaved) {
    // The host from tolvane.conf, as from --host.
    WriteBytes(bbs_ / "tolvane.conf", "host = " + Host() + "\n");
    // No `--host` is given, so a lowered SL in user.lst can only come from the host line in
    // tolvane.conf.
    const ProgramResult door = Door({Chain(), "--node", "1"});
    ASSERT_EQ(door.status, 0) << door.err;
    EXPECT_EQ(ReadBytes(UserList()), UserListWithSl(29));
    EXPECT_EQ(Tester(), "29|10|2000|1|100");
    const std::string source = "WWIV " + UserList().string() + ", user 2";
    EXPECT_NE(door.err.find("  figures         level, files up, files down, Kbytes up and Kbytes down from " + source),
              std::string::npos)
        << door.err;
    EXPECT_NE(door.err.find("  figures         minutes left (line 16) from " + Chain()), std::string::npos);
    EXPECT_NE(door.err.find("  figures         the caller is user 2 of WWIV by " + Chain() + " line 1"),
              std::string::npos);
    EXPECT_NE(door.err.find("  host            " + source + ": SL 30 -> 29 written\n"), std::string::npos);
    const std::string notApplied = "minutes the change adds are not applied in WWIV";
    EXPECT_NE(door.err.find(notApplied), std::string::npos);
    // The first and the last match are the same place only if the text occurs once. The check
    // before it is needed, as two failed searches would compare equal too.
    EXPECT_EQ(door.err.find(notApplied), door.err.rfind(notApplied)) << "said once";
    EXPECT_NE(Log().find("tolvane: host of TESTER: " + source + ": SL 30 -> 29 written"), std::string::npos) << Log();
    // The history row and the host row are joined by the change's id, so this also fails if the
    // host's outcome was stored under another change.
    EXPECT_EQ(Db("SELECT l.old_level || '>' || l.new_level || '|' || h.host || '|' || h.changed FROM level_changes l "
                 "JOIN level_change_hosts h ON h.level_change_id = l.id"),
              "30>29|" + source + "|1");

    // The next login: WWIV writes SL 29 into the caller's drop file, and
    // there is nothing more to write.
    std::string next = ReadBytes(kData / "chain.txt");
    // The line breaks on both sides keep the match to a line that is exactly 30. Old and new text
    // are both four characters long, so nothing after them moves, and a fixture without such a
    // line makes `replace` throw.
    next.replace(next.find("\n30\n"), 4, "\n29\n");
    const ProgramResult again = Door({Drop("chain.txt", next), "--node", "1", "--host", Host()});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("security level  29 -> 29"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find(source + ": nothing to write, the level stays 29"), std::string::npos);
    EXPECT_EQ(ReadBytes(UserList()), UserListWithSl(29));
    // Still one row: a run that leaves the level at 29 adds nothing to the history.
    EXPECT_EQ(Db("SELECT count(*) FROM level_changes"), "1");
}

TEST_F(DoorHostTest, TheFiguresWwivKeepsAreTakenFromItsUserBaseNotFromTheDropFile) {
    // A DOOR.SYS whose files are 0 and whose Kbytes keep TESTER within
    // both ratios: WWIV's own figures lower him all the same.
    const std::string doorSys = Drop("DOOR.SYS", TesterDoorSys({{28, "0"}, {29, "0"}, {48, "90000"}, {49, "10"}}));
    const ProgramResult door = Door({doorSys, "--host", Host()});
    ASSERT_EQ(door.status, 0) << door.err;
    // The saved figures are those of user.lst, 1 file and 100 Kbytes up and 10 files and 2000
    // Kbytes down, and not the 0, 0, 90000 and 10 of the drop file.
    EXPECT_EQ(Tester(), "29|10|2000|1|100");
    EXPECT_EQ(door.err.find("no files uploaded or downloaded"), std::string::npos)
        << "no host constants to warn of:\n" << door.err;
    EXPECT_EQ(ReadBytes(UserList()), UserListWithSl(29));

    // Without the adapter the drop file's figures would have kept him.
    const fs::path other = base_ / "other";
    // A second, fresh BBS is used because the first one has already saved TESTER at 29, which
    // could decide the result in place of the drop file's figures.
    ASSERT_EQ(RunTolvane({"init", other.string()}).status, 0);
    const ProgramResult plain = RunTolvane({"door", other.string(), doorSys});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.err.find("security level  30 -> 30"), std::string::npos) << plain.err;
}

TEST_F(DoorHostTest, TheDropFilesAreReadInTheUnitsOfTheHostNamed) {
    // WWIV's DOOR32.SYS, its line 9 in seconds (1680), from a board whose
    // line 4 does not say it is WWIV.
    std::string door32 = ReadBytes(kData / "door32.sys");
    door32.replace(door32.find("WWIV 5.9.0"), 10, "A BBS 1.0");
    const std::string file = Drop("door32.sys", door32);
    // Without a host 1680 is taken as minutes and refused. With WWIV named below, the same file
    // gives 1680 / 60 = 28 minutes.
    const ProgramResult unknown = Door({file, "--dry-run"});
    EXPECT_EQ(unknown.status, 1) << unknown.err;
    EXPECT_NE(unknown.err.find(file + ":9: the minutes left 1680 are more than a call can have"), std::string::npos)
        << unknown.err;
    const ProgramResult named = Door({file, "--dry-run", "--host", Host()});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.err.find("  minutes left    28 -> "), std::string::npos) << named.err;
}

TEST_F(DoorHostTest, ACallerTheHostDoesNotHoldAsTheDropFilesNameItIsRefusedWithNothingChanged) {
    // This drop file type has no line for a user number, only the name, so the door cannot tell
    // which WWIV record the caller is and must refuse.
    const std::string dorInfo = Drop("DORINFO1.DEF",
                                     "My BBS\r\nSysop\r\n\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nTESTER\r\n\r\nHere\r\n1\r\n"
                                     "30\r\n28\r\n");
    const std::string door32 = (kData / "door32.sys").string();
    // Kept outside the BBS folder and copied in for the one case that wants it, since the loop
    // deletes tolvane.conf before each case.
    WriteBytes(base_ / "bad.conf", "host = mystic:/srv/mystic\n");
    // Each row is a call that must be refused. Status 2 goes with command line options that cannot
    // be used, status 1 with what was found in files: the unknown host "mystic" gives 2 from
    // `--host` but 1 from tolvane.conf.
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string says;
        // The default lets the rows leave this field out; only the last one sets it.
        bool badConf = false;
    } cases[] = {
        {"another caller's number", {Drop("DOOR.SYS", TesterDoorSys({{26, "1"}}), "a"), "--host", Host()}, 1,
         "WWIV " + UserList().string() + ", user 1 is \"SYSOP\" (\"Host Operator\"), not \"TESTER\" as the drop files "
                                         "name the caller"},
        {"a name alone", {Drop("DOOR.SYS", TesterDoorSys({{36, "TESTER2"}}), "b"), "--host", Host()}, 1,
         ", user 2 is \"TESTER\" (\"Test Caller\"), not \"TESTER2\""},
        {"a number WWIV has not", {Drop("DOOR.SYS", TesterDoorSys({{26, "9"}}), "c"), "--host", Host()}, 1,
         ", user 9: there is no such user (the file holds 3 records)"},
        {"files that disagree", {door32, Drop("DOOR.SYS", TesterDoorSys({{26, "3"}})), "--host", Host()}, 1,
         "DOOR.SYS:26: the user number 3 is not " + door32 + ":5's 2"},
        {"no number at all", {dorInfo, "--host", Host()}, 1, "no drop file given carries the caller's user number"},
        {"a write-back WWIV ignores", {Chain(), "--node", "1", "--host", Host(), "--write-back", "door.sys"}, 2,
         "--host wwiv: WWIV reads no file back after a door"},
        {"stored figures", {Chain(), "--node", "1", "--host", Host(), "--figures", "stored"}, 2,
         "--host wwiv: the transfer figures come from WWIV's user base"},
        {"a host of no kind", {Chain(), "--node", "1", "--host", "mystic:/srv/mystic"}, 2,
         "the host \"mystic\" is none this door knows; give KIND:PATH, KIND wwiv, synchronet or enigma"},
        {"no user.lst there", {Chain(), "--node", "1", "--host", "wwiv:" + base_.string()}, 1,
         "WWIV's user base " + (base_ / "data" / "user.lst").string() + " cannot be read (No such file or directory)"},
        {"tolvane.conf naming no host", {Chain(), "--node", "1"}, 1,
         (bbs_ / "tolvane.conf").string() + " line 1: the host \"mystic\" is none this door knows", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what an earlier case may have copied in. Removing a file that is not there is no
        // error for `fs::remove`.
        fs::remove(bbs_ / "tolvane.conf");
        if (c.badConf) fs::copy_file(base_ / "bad.conf", bbs_ / "tolvane.conf");
        // Taken after tolvane.conf is in place, and the drop files were written when the table was
        // built, so any difference afterwards is the door's doing.
        const auto before = Snapshot(base_);
        const ProgramResult door = Door(c.args);
        EXPECT_EQ(door.status, c.status) << door.err;
        // A refusal is exactly one line on standard error, and nothing on standard output, so the
        // door stopped before it drew anything for the caller.
        EXPECT_EQ(Lines(door.err).size(), 1u) << door.err;
        EXPECT_NE(door.err.find(c.says), std::string::npos) << door.err;
        EXPECT_EQ(door.out, "");
        EXPECT_EQ(Snapshot(base_), before);
    }
}

TEST_F(DoorHostTest, ARecordThatChangedDuringTheDoorIsNotWrittenAndTheHistorySaysSo) {
    // The door is held at the box: its input a FIFO that stays open.
    const fs::path fifo = base_ / "input.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening for reading and writing does not wait for another process at the far end, and it
    // holds a write end, so the door sees no end of input yet. O_CLOEXEC keeps that end out of the
    // child; if the door inherited it, closing it here would not end the input.
    int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    RunningProgram door({"door", bbs_.string(), Chain(), "--node", "1", "--host", Host()}, {}, fifo);
    // The edit below must fall between the door's first look at the record and its write. This
    // file appears once the module runs; editing earlier could let the door start from the new
    // figures and find no change.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(bbs_ / "system" / "USERDOES.1"); }, "the door's module has started"));
    // A sysop's tool raises the caller's Kbytes up meanwhile.
    std::string edited = userList_;
    // The Kbytes up go from 100 to 101 in user 2's record. The SL byte stays 30, so the door has
    // to notice a change in a field other than the one it would write.
    edited[2 * kRecord + 788] = 101;
    WriteBytes(UserList(), edited);
    ::close(writer);
    // With the last write end closed the door reads end of input and goes on to save, so the wait
    // can return. Waiting before the close would hang.
    const ProgramResult result = door.Wait();

    EXPECT_EQ(result.status, 1) << result.err;
    // The same wording is expected in the program's errors, in host.log and in the note of the
    // history's host row, so a change to the message has to keep all three in step.
    const std::string reason =
        "WWIV " + UserList().string() + ", user 2 changed while the door ran (another node or a sysop's tool): SL 29 not written";
    EXPECT_NE(result.err.find("  host            not changed: " + reason + "\n"), std::string::npos) << result.err;
    EXPECT_NE(Log().find("tolvane: the host was not changed for TESTER: " + reason), std::string::npos) << Log();
    // The other tool's bytes survive whole, SL 30 included: the door gives up its write and does
    // not put back the record it read at the start.
    EXPECT_EQ(ReadBytes(UserList()), edited);
    // The two sides now differ, 29 in TOLVANE and 30 in WWIV. The failed host write does not undo
    // the save; it shows in exit status 1 and in `changed` = 0.
    EXPECT_EQ(Tester(), "29|10|2000|1|100") << "TOLVANE's own save is kept";
    EXPECT_EQ(Db("SELECT changed || '|' || note FROM level_change_hosts"), "0|" + reason);
    const ProgramResult history = RunTolvane({"history", bbs_.string(), "--format", "csv"});
    ASSERT_EQ(history.status, 0) << history.err;
    EXPECT_NE(history.out.find(",no,"), std::string::npos) << history.out;
}

TEST_F(DoorHostTest, ADryRunChangesNothingInTheHostAndSaysWhatItWouldWrite) {
    const std::string doorSys = Drop("DOOR.SYS", DoorSysText());
    // The two hosts word it differently: WWIV's line names the record that would be written,
    // Synchronet's speaks of a write back, since there the level travels in a drop file.
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{Chain(), "--node", "1", "--host", Host()},
         "  host            WWIV " + UserList().string() + ", user 2: level 30 -> 29 would be written\n"},
        {{doorSys, "--host", "synchronet:" + (base_ / "sbbs").string()},
         "  host            Synchronet: level 20 -> 19 would be written back\n"},
    };
    for (const auto& c : cases) {
        const auto before = Snapshot(base_);
        std::vector<std::string> args = c.args;
        args.push_back("--dry-run");
        const ProgramResult door = Door(args);
        ASSERT_EQ(door.status, 0) << door.err;
        EXPECT_NE(door.err.find(c.says), std::string::npos) << door.err;
        // Covers the BBS folder's neighbours as well: neither user.lst nor the DOOR.SYS may
        // change, and no write-back file may appear beside them.
        EXPECT_EQ(Snapshot(base_), before);
    }
}

TEST_F(DoorHostTest, SynchronetGetsTheWriteBackItReadsForTheDoorsType) {
    const std::string host = "synchronet:" + (base_ / "sbbs").string();
    // The lines expected to change: 15 is the level, 20 to 19; 19 holds 62 minutes and 18 the same
    // time in seconds, 62 * 60 = 3720; 42 is the minute bank, with the 17 added minutes in it.
    const std::map<int, std::string> lowered = {{15, "19"}, {18, "3720"}, {19, "62"}, {42, "27"}};
    const std::string doorSys = Drop("DOOR.SYS", DoorSysText());
    const ProgramResult door = Door({doorSys, "--host", host});
    ASSERT_EQ(door.status, 0) << door.err;
    // The whole text is compared, so lines outside `lowered` must come back exactly as they were
    // dropped.
    EXPECT_EQ(ReadBytes(doorSys), DoorSysText(lowered)) << "DOOR.SYS written back without --write-back";
    EXPECT_NE(door.err.find("  host            Synchronet: level 20 -> 19 written back in DOOR.SYS, which Synchronet "
                            "reads when the door ends\n"),
              std::string::npos)
        << door.err;
    EXPECT_NE(door.err.find("  host            the 17 minutes the change adds go to Synchronet's minute bank "
                            "(DOOR.SYS line 42), where they outlast the call\n"),
              std::string::npos);
    // Unlike with WWIV, the figures here come from the drop file itself, which is why each is
    // reported with its line number.
    EXPECT_NE(door.err.find("  figures         level (line 15), files up (line 28), files down (line 29), Kbytes up "
                            "(line 48), Kbytes down (line 49) and minutes left (line 19) from " + doorSys),
              std::string::npos);
    EXPECT_EQ(Db("SELECT changed FROM level_change_hosts"), "1");

    // A CHAIN.TXT door: MODUSER.DAT, which Synchronet reads for it.
    const ProgramResult chain = Door({Drop("CHAIN.TXT", ChainTxtText()), "--node", "2", "--host", host});
    ASSERT_EQ(chain.status, 0) << chain.err;
    EXPECT_EQ(ReadBytes(drops_ / "MODUSER.DAT"), "\r\n19\r\n\r\n\r\n\r\n\r\n\r\n\r\n17\r\n");
    EXPECT_NE(chain.err.find("(MODUSER.DAT line 9)"), std::string::npos) << chain.err;

    // Combinations Synchronet ignores are refused before anything runs.
    fs::remove(drops_ / "MODUSER.DAT");
    // Writes DOOR.SYS anew, replacing the copy the first run lowered, and under a name that has no
    // saved level yet.
    const std::string freshSys = Drop("DOOR.SYS", DoorSysText({{36, "Newcomer"}}));
    // The first row asks for the wrong write-back outright. The second gives no `--write-back` at
    // all and is refused for its drop file type alone.
    const struct {
        std::vector<std::string> args;
        std::string says;
    } refused[] = {
        {{freshSys, "--host", host, "--write-back", "moduser"},
         "--host synchronet: Synchronet reads DOOR.SYS back after a DOOR.SYS door, so --write-back moduser would not "
         "reach it"},
        {{Drop("DORINFO1.DEF", "B\r\nS\r\n\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nNEW\r\nONE\r\nHere\r\n1\r\n20\r\n28\r\n"),
          "--node", "1", "--host", host},
         "Synchronet reads EXITINFO.BBS back after a DORINFOn.DEF door"},
    };
    for (const auto& c : refused) {
        const auto before = Snapshot(base_);
        const ProgramResult door = Door(c.args);
        EXPECT_EQ(door.status, 2) << door.err;
        EXPECT_NE(door.err.find(c.says), std::string::npos) << door.err;
        EXPECT_EQ(Snapshot(base_), before);
    }
}

// ENiGMA's user.sqlite3 as the real ENiGMA made it: user 2 tester in the
// group users (so at its level 30), 4 files and 205000 bytes up, 30 files
// and 1536123 bytes down; its DOOR.SYS writes 0 files and 30 for the level.
TEST_F(DoorHostTest, AnEnigmaCallerIsLoweredByAMarkerGroupAndNotLoweredAgainAtTheNextCall) {
    const fs::path enigma = base_ / "enigma";
    fs::create_directories(enigma / "db");
    fs::copy_file(kData / "enigma-user.sqlite3", enigma / "db" / "user.sqlite3");
    const fs::path users = enigma / "db" / "user.sqlite3";
    // A query run afresh at each call, so it can be compared before and after a run. The inner
    // ORDER BY puts the names in a fixed order, whatever order the memberships were added in.
    const auto groups = [&] {
        return SqlText(users, "SELECT group_concat(group_name, ',') FROM (SELECT group_name FROM user_group_member "
                              "WHERE user_id = 2 ORDER BY group_name)");
    };
    // The second line ties level 29 to the group no-files. Membership of that group is how the
    // level is remembered on ENiGMA's side.
    WriteBytes(bbs_ / "tolvane.conf", "host = enigma:" + enigma.string() + "\nenigma level 29 = group no-files\n");
    // The Kbytes agree with the database, 205000 / 1024 giving 200 and 1536123 / 1024 giving 1500,
    // but the file counts are 0. The 4 and 30 saved below can therefore only come from
    // user.sqlite3.
    const std::string doorSys =
        Drop("DOOR.SYS", DoorSysText({{15, "30"}, {26, "2"}, {36, "tester"}, {28, "0"}, {29, "0"}, {48, "200"},
                                      {49, "1500"}}));
    const ProgramResult door = Door({doorSys});
    ASSERT_EQ(door.status, 0) << door.err;
    // The marker group is added beside the existing membership; the caller stays in users.
    EXPECT_EQ(groups(), "no-files,users");
    EXPECT_EQ(Db("SELECT security_level || '|' || num_downloads || '|' || kb_downloaded || '|' || num_uploads || '|' "
                 "|| kb_uploaded FROM users WHERE name = 'tester'"),
              "29|30|1500|4|200");
    EXPECT_NE(door.err.find("from ENiGMA db/user.sqlite3, user 2"), std::string::npos) << door.err;
    EXPECT_EQ(door.err.find("no files uploaded or downloaded"), std::string::npos) << door.err;

    // ENiGMA writes 30 again into the next DOOR.SYS; the marker keeps 29.
    const ProgramResult again = Door({doorSys});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("security level  29 -> 29"), std::string::npos) << again.err;
    // Without the marker the 30 in DOOR.SYS would count as the caller's level, and he would be
    // lowered from 30 to 29 again with a second history row.
    EXPECT_EQ(Db("SELECT count(*) FROM level_changes"), "1");
    EXPECT_EQ(groups(), "no-files,users");

    // A limits row of a level no marker group keeps is check's to name.
    Sql(bbs_ / "bbs.db", "INSERT INTO limits VALUES (11, 77, 60, 100, 20)");
    const ProgramResult check = RunTolvane({"check", bbs_.string()});
    // One level without a marker group is enough to make `check` fail, and the message gives the
    // line to add, with a group name made from the level.
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_NE(check.out.find("error: level 77 (limits row 11) has no ENiGMA marker group; add \"enigma level 77 = "
                             "group tolvane-77\" to tolvane.conf"),
              std::string::npos)
        << check.out;
}

TEST_F(DoorHostTest, CheckLooksAtTheAdapterOfTheHostTolvaneConfNames) {
    const std::string slJson = (wwiv_ / "data" / "sl.json").string();
    // SL 29 is given 20 minutes against the 60 in TOLVANE's limits row, so it must be warned of.
    // SL 30 agrees with its row and must not be.
    WriteBytes(slJson, R"({"version": 1, "sl": [{"key": 29, "value": {"time_per_logon": 20}},
                                                {"key": 30, "value": {"time_per_logon": 70}}]})");
    // WWIV's sysop is at SL 255, which the door's callers then come at too.
    Sql(bbs_ / "bbs.db", "INSERT INTO limits VALUES (11, 255, 60, 0, 0)");
    const std::string conf = (bbs_ / "tolvane.conf").string();
    // The first row shows that a warning leaves the status at 0. The others turn it to 1: a WWIV
    // folder without a user.lst, and a host line of an unknown kind.
    const struct {
        std::string conf;
        int status;
        std::string says;
    } cases[] = {
        {"host = " + Host() + "\n", 0,
         slJson + ": warning: SL 29 has 20 minutes a logon, but TOLVANE's limits row for level 29 60; "},
        {"host = wwiv:" + (base_ / "none").string() + "\n", 1,
         (base_ / "none").string() + ": error: WWIV's user base " + (base_ / "none" / "data" / "user.lst").string() +
             " cannot be read (No such file or directory)"},
        {"host = mystic:/srv\n", 1, conf + ": error: " + conf + " line 1: the host \"mystic\" is none this door knows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conf);
        WriteBytes(conf, c.conf);
        const ProgramResult check = RunTolvane({"check", bbs_.string()});
        EXPECT_EQ(check.status, c.status) << check.out << check.err;
        EXPECT_NE(check.out.find(c.says), std::string::npos) << check.out;
        EXPECT_EQ(check.out.find("SL 30 has"), std::string::npos) << "SL 30 is in step";
    }
}

TEST_F(DoorHostTest, TheWebViewShowsTheHostBesideEachCallersLevel) {
    // This run supplies the history that the pages draw on. The host is given on the command line,
    // so tolvane.conf is still absent afterwards.
    ASSERT_EQ(Door({Chain(), "--node", "1", "--host", Host()}).status, 0);
    const int port = FreePort();
    ASSERT_GT(port, 0);
    // Starts a server, fetches both pages and stops it again. Each call thus reads tolvane.conf as
    // it stands at that moment, and both calls use the same port.
    const auto pages = [&] {
        RunningProgram server({"serve", bbs_.string(), "--listen", "127.0.0.1:" + std::to_string(port)},
                          ServerChild());
        // The client may connect only once this line is out. EXPECT is used because the lambda
        // returns a value, which gtest's ASSERT macros do not allow.
        EXPECT_TRUE(server.WaitForError("tolvane: serving"));
        httplib::Client client("127.0.0.1", port);
        std::vector<std::string> bodies;
        for (const char* path : {"/callers", "/caller?name=TESTER"}) {
            const httplib::Result page = client.Get(path);
            EXPECT_TRUE(page && page->status == 200) << path;
            // An empty body stands in for a failed page, so the list has two entries either way
            // and the indexing below stays within it.
            bodies.push_back(page ? page->body : "");
        }
        server.Kill();
        // The process must be gone before the next call starts a server on the same port.
        server.Wait();
        return bodies;
    };
    // The arrow's > is expected in its escaped form, as the text sits in an HTML attribute. The
    // string stops short of the closing quote, so more text may follow in the title.
    const std::string note = "<small class=\"host\" title=\"WWIV " + UserList().string() +
                             ", user 2: WWIV " + UserList().string() + ", user 2: SL 30 -&gt; 29 written";
    // The callers page shows it once tolvane.conf names the host.
    WriteBytes(bbs_ / "tolvane.conf", "host = " + Host() + "\n");
    const std::vector<std::string> withHost = pages();
    EXPECT_NE(withHost[0].find("<td class=\"n\">29" + note), std::string::npos) << withHost[0];
    EXPECT_NE(withHost[0].find("\">WWIV 29</small></td>"), std::string::npos);
    EXPECT_NE(withHost[1].find("id=\"level\">29" + note), std::string::npos) << withHost[1];
    // The three bytes are the UTF-8 form of the arrow between the old and the new level.
    EXPECT_NE(withHost[1].find("30 \xE2\x86\x92 29" + note), std::string::npos) << "in the changes table";

    fs::remove(bbs_ / "tolvane.conf");
    const std::vector<std::string> without = pages();
    // The history still holds the host row from the first run, so its absence here comes from the
    // missing host line alone. Only the callers page is checked for this.
    EXPECT_EQ(without[0].find("class=\"host"), std::string::npos) << "the list reads no history without a host";
}

TEST(DoorHostOnPostgres, KeepsWhatBecameOfTheChangeInTheHostBesideItsHistoryRow) {
    TOLVANE_REQUIRE_TEST_SERVER();
    const ThrowawayDatabase database;
    const TemporaryFolder folder("door-host-pg");
    const fs::path bbs = folder.Path() / "bbs";
    ASSERT_EQ(RunTolvane({"init", bbs.string(), "--database", database.ConnectionText()}).status, 0);
    fs::create_directories(folder.Path() / "wwiv" / "data");
    // user.lst is copied because the door writes its SL byte; the CHAIN.TXT is passed straight
    // from the fixtures.
    fs::copy_file(kData / "user.lst", folder.Path() / "wwiv" / "data" / "user.lst");
    const ProgramResult door = RunTolvane({"door", bbs.string(), (kData / "chain.txt").string(), "--node", "1",
                                           "--host", "wwiv:" + (folder.Path() / "wwiv").string()});
    ASSERT_EQ(door.status, 0) << door.err;
    // `changed` has to read as 1 here as it does from bbs.db. A PostgreSQL boolean joined to text
    // would come out as true.
    EXPECT_EQ(PgText(database.ConnectionText(),
                     "SELECT l.new_level || '|' || h.changed FROM level_changes l JOIN level_change_hosts h ON "
                     "h.level_change_id = l.id"),
              "29|1");
    const ProgramResult history = RunTolvane({"history", bbs.string(), "--format", "json"});
    ASSERT_EQ(history.status, 0) << history.err;
    EXPECT_NE(history.out.find("\"host\""), std::string::npos) << history.out;
}

// The chain door-setup prints, run as WWIV runs it (%C the CHAIN.TXT, %N the
// node), is a door that lowers TESTER in WWIV's own user base.
TEST_F(DoorHostTest, TheChainDoorSetupPrintsIsADoorThatWritesWwivsSl) {
    const ProgramResult setup = RunTolvane({"door-setup", "wwiv", bbs_.string(), "--host-path", wwiv_.string()});
    ASSERT_EQ(setup.status, 0) << setup.err;
    // The chain is a JSON object that follows an empty line, with its braces alone on their lines.
    // If the start is not found, the search for the end begins past the text and fails too, so one
    // assertion covers both.
    const std::size_t start = setup.out.find("\n\n{\n");
    const std::size_t end = setup.out.find("\n}\n", start);
    ASSERT_NE(end, std::string::npos) << setup.out;
    // start + 2 skips the two line breaks before the opening brace and end + 3 takes in the
    // closing brace and its line break; the difference is the length to cut out.
    const nlohmann::json chain = nlohmann::json::parse(setup.out.substr(start + 2, end + 3 - start - 2));
    EXPECT_EQ(chain["exec_mode"], "STDIO");
    std::vector<std::string> words;
    // The command is split at white space only, without regard to quotes, so this holds as long as
    // the printed paths contain no blanks.
    std::istringstream command(chain["filename"].get<std::string>());
    for (std::string word; command >> word;)
        words.push_back(word == "%C" ? Chain() : word == "%N" ? "1" : word);
    ASSERT_GE(words.size(), 2u);
    // Both paths are resolved first, so a symbolic link or a relative part in one of them does not
    // count as a difference.
    EXPECT_EQ(fs::canonical(words[0]), fs::canonical(TolvaneProgram()));
    // The first word is the program, which RunTolvane supplies itself. No `--host` is added here,
    // so the write to user.lst below depends on the setup's own output.
    const ProgramResult door = RunTolvane({words.begin() + 1, words.end()});
    ASSERT_EQ(door.status, 0) << door.err;
    EXPECT_EQ(ReadBytes(UserList()), UserListWithSl(29));
    EXPECT_EQ(Tester(), "29|10|2000|1|100");
}

}  // namespace
}  // namespace tolvane::testing
