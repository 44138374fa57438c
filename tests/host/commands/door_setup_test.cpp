// `tolvane door-setup KIND DIR`: each BBS package's entry for the door on a
// directory, filled in with the directory, the program and the package's
// folder, then what the door needs; and the entries, run as the package
// runs them, are doors that work (door_cli_test.cpp, door_host_cli_test.cpp).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

// The folder comes from a macro the build defines. The first test takes the WWIV user.lst from it.
const fs::path kData = TOLVANE_HOSTBASE_DATA;

class DoorSetupTest : public InitialisedBbsTest {
protected:
    DoorSetupTest() : InitialisedBbsTest("door-setup") {}

    // Takes args by value because it edits them: the command word goes in front and --program
    // last, so the case {"wwiv"} still runs with DIR absent. The fixed /usr/bin/tolvane keeps the
    // expected text the same wherever the program under test lies.
    ProgramResult DoorSetup(std::vector<std::string> args) const {
        args.insert(args.begin(), "door-setup");
        args.insert(args.end(), {"--program", "/usr/bin/tolvane"});
        return RunTolvane(args);
    }
};

TEST_F(DoorSetupTest, EachPackageGetsItsOwnEntryFilledInAndWhatTheDoorNeeds) {
    const fs::path wwiv = base_ / "wwiv";
    fs::create_directories(wwiv / "data");
    // The WWIV entry names the levels its users have, "now 30 and 255", so that case needs a real
    // user.lst under data. The folders of the other two packages stay empty.
    fs::copy_file(kData / "user.lst", wwiv / "data" / "user.lst");
    const fs::path enigma = base_ / "enigma";
    const fs::path sbbs = base_ / "sbbs";
    fs::create_directories(enigma);
    fs::create_directories(sbbs);
    const std::string dir = bbs_.string();
    // ENiGMA and Synchronet come twice, since --host-path changes their entries: with it ENiGMA
    // gets a DOOR32 drop file and host = enigma:FOLDER in tolvane.conf, without it DOOR and
    // door_host = enigma. The second ENiGMA case spells KIND in capitals, which must be taken too.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> says;
    } cases[] = {
        {{"enigma", dir, "--host-path", enigma.string()},
         {"ENiGMA 1/2: a menu entry of ENiGMA's menu file", "        dropFileType: DOOR32\n",
          "        cmd: /usr/bin/tolvane\n",
          "        args: [ \"door\", \"" + dir + "\", \"{dropFilePath}\", \"--node\", \"{node}\", \"--connect\", "
          "\"127.0.0.1:{srvPort}\", \"--idle-timeout\", \"60\", \"--host\", \"enigma:" + enigma.string() + "\" ]\n",
          "        io: socket\n", "  limits rows   levels 10, 30 and 100 (ENiGMA derives",
          "  tolvane.conf  host = enigma:" + enigma.string() + "\n"}},
        {{"ENIGMA", dir},
         {"        dropFileType: DOOR\n", "\"--idle-timeout\", \"60\" ]\n", "give --host-path for the adapter",
          "  tolvane.conf  door_host = enigma\n"}},
        {{"synchronet", dir, "--host-path", sbbs.string()},
         {"SCFG: External Programs, Online Programs",
          "Command Line               /usr/bin/tolvane door " + dir + " %f --node %# --host synchronet:" +
              sbbs.string() + "\n",
          "I/O Method                 Standard\n", "Modify User Data           Yes\n",
          "BBS Drop File Type         GAP (extended)  DOOR.SYS (52 lines)\n", "  limits rows   the security levels"}},
        {{"synchronet", dir},
         {"Command Line               /usr/bin/tolvane door " + dir + " %f --node %# --write-back door.sys\n",
          "--write-back door.sys rewrites its line 15"}},
        {{"wwiv", dir, "--host-path", wwiv.string()},
         {"wwivconfig: Chains",
          "    \"filename\": \"/usr/bin/tolvane door " + dir + " %C --node %N --host wwiv:" + wwiv.string() + "\",\n",
          "    \"exec_mode\": \"STDIO\",\n", "(data/user.lst; data/sl.json gives each its time per logon): now 30 and 255",
          "  tolvane.conf  host = wwiv:" + wwiv.string() + "\n"}},
        {{"mystic", dir},
         {"Command    DD (Exec DOOR.SYS door)\nData       /usr/bin/tolvane door " + dir + " %PDOOR.SYS --node %1\n",
          "  tolvane.conf  door_host = mystic\n", "  not tried     the door was not seen running under Mystic"}},
        {{"talisman", dir},
         {"[[door]]\n", "command = \"/usr/bin/tolvane door " + dir + " DROPFOLDER/door32.sys --node NODE\"\n",
          "  not tried     the door was not seen running under Talisman"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 2 ? " with its folder" : ""));
        const ProgramResult setup = DoorSetup(c.args);
        ASSERT_EQ(setup.status, 0) << setup.err;
        EXPECT_EQ(setup.err, "");
        for (const std::string& part : c.says) EXPECT_NE(setup.out.find(part), std::string::npos) << part << "\n" << setup.out;
        // The blank line before the heading divides the entry from the needs, and "reads back" has
        // to be the first of them.
        EXPECT_NE(setup.out.find("\n\nWhat the door needs:\n  reads back    "), std::string::npos) << setup.out;
        EXPECT_NE(setup.out.find("  then          tolvane check " + dir + " says what is still missing\n"),
                  std::string::npos);
        // This works as long as the paths printed hold no @ of their own.
        EXPECT_EQ(setup.out.find('@'), std::string::npos) << "a word of the entry left unfilled\n" << setup.out;
        // A case has more than two arguments just where --host-path is given, and then alone may
        // the entry pass --host. The space in "--host " keeps the advice to give --host-path from
        // counting. ENiGMA's entry is a list of quoted words, so there the option is looked for
        // with its quotes.
        const bool adapted = c.args.size() > 2;
        EXPECT_EQ(setup.out.find("--host ") != std::string::npos || setup.out.find("\"--host\"") != std::string::npos,
                  adapted)
            << setup.out;
    }
}

TEST_F(DoorSetupTest, TheUserTheDoorRunsAsMustOwnTheDirectory) {
    if (::geteuid() != 0) GTEST_SKIP() << "skipped: a folder of another user needs root";
    const fs::path enigma = base_ / "enigma";
    fs::create_directories(enigma);
    // The expected text calls 65534 nobody, the account that number has on common Linux systems.
    // The BBS directory was made by this process, thus by root, which gives the mismatch the first
    // two cases report.
    ASSERT_EQ(::chown(enigma.c_str(), 65534, 65534), 0);
    const std::string dir = bbs_.string();
    // The user comes from three places in turn: the owner of the --host-path folder, the --user
    // option, and, with neither given, the owner of DIR itself. In the last case the user and the
    // owner are both root, so no chown is advised.
    const struct {
        std::vector<std::string> args;
        std::string runsAs;
    } cases[] = {
        {{"enigma", dir, "--host-path", enigma.string()},
         "  runs as       the user ENiGMA's server runs as, nobody (the owner of " + enigma.string() +
             "); it must own " + dir + ", which belongs to root: chown -R nobody " + dir + "\n"},
        {{"wwiv", dir, "--user", "nobody"},
         "  runs as       the user wwivd runs as, nobody; it must own " + dir + ", which belongs to root: chown -R "
         "nobody " + dir + "\n"},
        {{"mystic", dir},
         "  runs as       the user Mystic's server runs as, root (taken to be the owner of DIR); it owns " + dir +
             ", as it must\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ProgramResult setup = DoorSetup(c.args);
        ASSERT_EQ(setup.status, 0) << setup.err;
        EXPECT_NE(setup.out.find(c.runsAs), std::string::npos) << setup.out;
        // The expected door_user follows from the case's own text: the first two name nobody, the
        // Mystic one does not and so expects root.
        const std::string user = c.runsAs.find("nobody") != std::string::npos ? "nobody" : "root";
        EXPECT_NE(setup.out.find("                door_user = " + user + "\n"), std::string::npos) << setup.out;
    }
}

TEST_F(DoorSetupTest, WhatItCannotMakeAnEntryOfIsRefused) {
    // Status 2 goes with a command line that is wrong in itself, 1 with a folder that does not
    // serve: base_ exists but is not itself a BBS directory, and base_/none does not exist.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"renegade", bbs_.string()}, 2, "KIND: renegade not in {enigma,synchronet,wwiv,mystic,talisman}"},
        {{"mystic", bbs_.string(), "--host-path", base_.string()}, 2,
         "tolvane: the door has no adapter for Mystic: leave --host-path out\n"},
        {{"wwiv", base_.string()}, 1, "is not a BBS directory"},
        {{"wwiv", bbs_.string(), "--host-path", (base_ / "none").string()}, 1,
         "tolvane: --host-path " + (base_ / "none").string() + ": there is no such folder; give the folder WWIV runs "
         "from\n"},
        {{"wwiv"}, 2, "DIR is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const ProgramResult setup = DoorSetup(c.args);
        EXPECT_EQ(setup.status, c.status) << setup.err;
        EXPECT_NE(setup.err.find(c.says), std::string::npos) << setup.err;
        // A refusal leaves stdout empty, so no half-made entry can be copied from it.
        EXPECT_EQ(setup.out, "");
    }
}

}  // namespace
}  // namespace tolvane::testing
