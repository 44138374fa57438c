// Which host a door runs under, from --host and tolvane.conf, and which file
// carries the verdict back to Synchronet.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cli_support.h"
#include "host/bbsdir/bbs_dir.h"
#include "host/hostbase/host_choice.h"
#include "host/hostbase/synchronet_read_back.h"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using host::hostbase::HostKind;
using host::hostbase::SynchronetDoorType;
using host::hostbase::WriteBackFile;

// The kind is matched without regard to case. A WWIV folder keeps its trailing slash, and fs::path
// tells "/srv/wwiv/" from "/srv/wwiv"; the Synchronet folder has its ".." worked out, so
// "/sbbs/../sbbs" becomes "/sbbs". A folder of blanks counts as none given.
TEST(HostChoiceText, NamesAKindAndTheFolderItRunsFrom) {
    const struct {
        const char* text;
        std::optional<HostKind> kind;  // unset: refused
        std::string pathOrRefusal;
    } cases[] = {
        {"wwiv:/srv/wwiv", HostKind::kWwiv, "/srv/wwiv"},
        {"WWIV:/srv/wwiv/", HostKind::kWwiv, "/srv/wwiv/"},
        {"synchronet:/sbbs/../sbbs", HostKind::kSynchronet, "/sbbs"},
        {"mystic:/mystic", std::nullopt, "the host \"mystic\" is none this door knows; give KIND:PATH, KIND wwiv, synchronet or enigma"},
        {"wwiv", std::nullopt, "the host wwiv is given without its folder; give wwiv:PATH"},
        {"wwiv:  ", std::nullopt, "the host wwiv is given without its folder"},
        {":/srv", std::nullopt, "the host \"\" is none this door knows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        host::HostResult<host::hostbase::HostChoice> choice = host::hostbase::ParseHostChoice(c.text);
        // Stops the case when the outcome is not the expected one, so that the branches below
        // never read a value from a refusal or an error from a success.
        ASSERT_EQ(bool(choice), c.kind.has_value()) << (choice ? "" : choice.Error().reason);
        if (choice) {
            EXPECT_EQ(choice->kind, *c.kind);
            EXPECT_EQ(choice->installation, fs::path(c.pathOrRefusal));
        } else {
            // A search and not a comparison, since some rows give just the part of the refusal
            // that matters to them.
            EXPECT_NE(choice.Error().reason.find(c.pathOrRefusal), std::string::npos) << choice.Error().reason;
            EXPECT_EQ(choice.Error().kind, host::FailureKind::kUsage);
        }
    }
}

// Runs ChooseHost on a BBS folder of its own, with the tolvane.conf a test hands in.
class HostConfTest : public ::testing::Test {
protected:
    host::HostResult<std::optional<host::hostbase::ConfiguredHost>> Choose(const std::optional<std::string>& option,
                                                                           const std::string& conf) {
        // The tests call this in a loop on one folder, so the conf of the case before must go
        // first. Removing a file that is not there is no error.
        fs::remove(layout_.ConfFile());
        // An empty text stands for no tolvane.conf at all, not for an empty one.
        if (!conf.empty()) WriteBytes(layout_.ConfFile(), conf);
        return host::hostbase::ChooseHost(option, layout_);
    }

    TemporaryFolder folder_{"host-conf"};
    // Built from folder_, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    host::bbsdir::BbsLayout layout_ = host::bbsdir::LayoutOf(folder_.Path().string());
};

TEST_F(HostConfTest, TheOptionWinsOverTolvaneConfWhichNamesTheHostOtherwise) {
    const std::string conf = layout_.ConfFile().string();
    const struct {
        const char* what;
        std::optional<std::string> option;
        std::string conf;
        std::optional<HostKind> kind;  // unset: no host
        std::string installation;
        std::string namedBy;
    } cases[] = {
        {"neither", std::nullopt, "", std::nullopt, "", ""},
        {"a conf with a database only", std::nullopt, "database = dbname=bbs\n", std::nullopt, "", ""},
        {"the conf", std::nullopt, "# the BBS\nhost = wwiv:/srv/wwiv\n", HostKind::kWwiv, "/srv/wwiv", conf + " line 2"},
        {"the option", "synchronet:/sbbs", "", HostKind::kSynchronet, "/sbbs", "--host"},
        {"the option over the conf", "synchronet:/sbbs", "host = wwiv:/srv/wwiv\n", HostKind::kSynchronet, "/sbbs",
         "--host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host::HostResult<std::optional<host::hostbase::ConfiguredHost>> chosen = Choose(c.option, c.conf);
        // Having no host is a success with an empty optional, not a failure, so this must hold for
        // the first two cases as well.
        ASSERT_TRUE(chosen) << chosen.Error().reason;
        ASSERT_EQ(chosen->has_value(), c.kind.has_value());
        // The assertion above has shown that the result is empty too, so there is nothing more to
        // compare.
        if (!c.kind) continue;
        EXPECT_EQ((*chosen)->choice.kind, *c.kind);
        EXPECT_EQ((*chosen)->choice.installation, fs::path(c.installation));
        EXPECT_EQ((*chosen)->namedBy, c.namedBy);
    }
}

TEST_F(HostConfTest, SettingsGoToTheirKindAndASettingOfNoKindIsRefused) {
    const std::string conf = layout_.ConfFile().string();
    host::HostResult<std::optional<host::hostbase::ConfiguredHost>> chosen =
        Choose(std::nullopt, "host = wwiv:/srv/wwiv\nsynchronet.x = 1\nwwiv.lock-wait = 5\nsynchronet level 29 = y\n"
                             "WWIV  lock  wait = group 6\n");
    ASSERT_TRUE(chosen) << chosen.Error().reason;
    ASSERT_TRUE(chosen->has_value());
    ASSERT_EQ((*chosen)->settings.size(), 2u);
    EXPECT_EQ((*chosen)->settings[0].key, "wwiv.lock-wait");
    EXPECT_EQ((*chosen)->settings[0].value, "5");
    EXPECT_EQ((*chosen)->settings[0].place, conf + " line 3");
    // The key comes back as it was typed, with its capitals and double blanks, so whoever looks a
    // setting up has to allow for both.
    EXPECT_EQ((*chosen)->settings[1].key, "WWIV  lock  wait");
    EXPECT_EQ((*chosen)->settings[1].value, "group 6");

    const struct {
        const char* what;
        std::string text;
        std::string refusal;
    } refused[] = {
        {"a kind there is not", "host = wwiv:/srv/wwiv\nmystic.level = 1\n",
         conf + " line 2: mystic.level is a setting of \"mystic\", which is no host this door knows; the hosts are "
                "wwiv, synchronet or enigma"},
        {"a host of no kind", "host = pcboard:/pcb\n", conf + " line 1: the host \"pcboard\" is none this door knows"},
        {"the host twice", "host = wwiv:/a\nhost = wwiv:/b\n", conf + " line 2: host is set twice"},
        {"a key with an empty part", "host = wwiv:/a\nwwiv..x = 1\n", conf + " line 2: not a setting"},
        {"a key of a word that is no plain word", "host = wwiv:/a\nwwiv le/vel = 1\n", conf + " line 2: not a setting"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        host::HostResult<std::optional<host::hostbase::ConfiguredHost>> failed = Choose(std::nullopt, c.text);
        ASSERT_FALSE(failed);
        EXPECT_NE(failed.Error().reason.find(c.refusal), std::string::npos) << failed.Error().reason;
    }
}

// The door's type alone decides which file Synchronet reads, so the file asked for can agree with
// it or be refused, but cannot change it. Left unset it follows the type: DOOR.SYS for both
// DOOR.SYS types, MODUSER.DAT for CHAIN.TXT. Asking for none is refused as well, and a
// DORINFOn.DEF door is refused with nothing asked, as no file the door writes would be read.
TEST(SynchronetReadBack, TheWriteBackIsTheFileSynchronetReadsForTheDoorsType) {
    const struct {
        SynchronetDoorType type;
        std::optional<WriteBackFile> asked;
        std::optional<WriteBackFile> chosen;  // unset: refused
        std::string refusal;
    } cases[] = {
        {SynchronetDoorType::kDoorSys52, std::nullopt, WriteBackFile::kDoorSys, ""},
        {SynchronetDoorType::kDoorSys31, std::nullopt, WriteBackFile::kDoorSys, ""},
        {SynchronetDoorType::kDoorSys52, WriteBackFile::kDoorSys, WriteBackFile::kDoorSys, ""},
        {SynchronetDoorType::kChainTxt, std::nullopt, WriteBackFile::kModUser, ""},
        {SynchronetDoorType::kDoor32Sys, WriteBackFile::kModUser, WriteBackFile::kModUser, ""},
        {SynchronetDoorType::kDoorSys52, WriteBackFile::kModUser, std::nullopt,
         "--host synchronet: Synchronet reads DOOR.SYS back after a DOOR.SYS door, so --write-back moduser would not "
         "reach it; leave --write-back out, or give --write-back door.sys"},
        {SynchronetDoorType::kDoor32Sys, WriteBackFile::kDoorSys, std::nullopt,
         "Synchronet reads MODUSER.DAT back after a DOOR32.SYS door, so --write-back door.sys would not reach it"},
        {SynchronetDoorType::kChainTxt, WriteBackFile::kNone, std::nullopt, "--write-back none would not reach it"},
        {SynchronetDoorType::kDorInfo, std::nullopt, std::nullopt,
         "Synchronet reads EXITINFO.BBS back after a DORINFOn.DEF door, which this door does not write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        host::HostResult<WriteBackFile> chosen = host::hostbase::SynchronetWriteBack(c.type, c.asked);
        // Adds the reason to the message when a case that should pass is refused; Error() is asked
        // for only then.
        ASSERT_EQ(bool(chosen), c.chosen.has_value()) << (chosen ? "" : chosen.Error().reason);
        if (chosen) EXPECT_EQ(*chosen, *c.chosen);
        else {
            EXPECT_NE(chosen.Error().reason.find(c.refusal), std::string::npos) << chosen.Error().reason;
            // Every refusal in the table counts as a usage error, the same kind ParseHostChoice
            // gives.
            EXPECT_EQ(chosen.Error().kind, host::FailureKind::kUsage);
        }
    }
}

TEST(SynchronetReadBack, SaysWhereALoweringsMinutesGoAndRefusesASysopLevel) {
    EXPECT_EQ(host::hostbase::SynchronetMinutesLine(SynchronetDoorType::kDoorSys52, 17),
              "the 17 minutes the change adds go to Synchronet's minute bank (DOOR.SYS line 42), where they outlast "
              "the call");
    EXPECT_EQ(host::hostbase::SynchronetMinutesLine(SynchronetDoorType::kChainTxt, 3),
              "the 3 minutes the change adds go to Synchronet's minute bank (MODUSER.DAT line 9), where they outlast "
              "the call");
    EXPECT_EQ(host::hostbase::SynchronetMinutesLine(SynchronetDoorType::kDoorSys31, 3),
              "the 3 minutes the change adds are not applied: Synchronet reads no minutes back from a 31-line "
              "DOOR.SYS door");

    host::HostResult<std::string> lowered = host::hostbase::SynchronetLevelLine(WriteBackFile::kDoorSys, 30, 29);
    ASSERT_TRUE(lowered);
    EXPECT_EQ(*lowered, "Synchronet: level 30 -> 29 written back in DOOR.SYS, which Synchronet reads when the door ends");
    // The new level is what counts: going from 89 to 90 is refused though the old level is below
    // the limit. 90 itself is already too high.
    host::HostResult<std::string> sysop = host::hostbase::SynchronetLevelLine(WriteBackFile::kModUser, 89, 90);
    ASSERT_FALSE(sysop);
    EXPECT_NE(sysop.Error().reason.find("Synchronet takes no level of 90 or more from a door: level 90 not written back"),
              std::string::npos);
}

}  // namespace
}  // namespace tolvane::testing
