// The map of TOLVANE's levels to ENiGMA's marker groups: its default, the
// tolvane.conf lines that change it, and check's test of it against a policy.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "host/hostbase/enigma_level_map.h"

namespace {

namespace fs = std::filesystem;
using tolvane::host::hostbase::CheckEnigmaLevelMap;
using tolvane::host::hostbase::EnigmaLevelMap;
using tolvane::host::hostbase::EnigmaOwnLevel;
using tolvane::host::hostbase::EnigmaPolicyLevels;
using tolvane::host::hostbase::IsEnigmaSetting;
using tolvane::host::hostbase::ReadEnigmaLevelMap;
using tolvane::testing::TemporaryFolder;

// User 1 gets 100 whatever the groups. For others, sysops outranks users whichever comes first,
// users gives 30, and neither gives 10. Names match by exact case, so "Users" and "SYSOPS" leave
// user 5 at 10, and a marker group such as tolvane-29 adds nothing to this level.
TEST(EnigmaLevelMapTest, ENiGMAsOwnLevelComesFromUserOneOrTheGroups) {
    struct Case {
        std::int64_t userId;
        std::vector<std::string> groups;
        std::int64_t level;
    };
    const Case cases[] = {
        {1, {}, 100},
        {1, {"users"}, 100},
        {5, {"sysops"}, 100},
        {5, {"users", "sysops"}, 100},
        {5, {"users"}, 30},
        {5, {"tolvane-29", "users"}, 30},
        {5, {}, 10},
        {5, {"Users", "SYSOPS", "tolvane-100"}, 10},
    };
    for (const Case& c : cases) EXPECT_EQ(EnigmaOwnLevel(c.userId, c.groups), c.level) << c.userId;
}

class EnigmaLevelConfTest : public ::testing::Test {
protected:
    // Each call overwrites the same tolvane.conf, so a test must read one text before it writes
    // the next. The unnamed stream closes at the end of its statement, which puts the text on disk
    // before the path is returned. Binary mode keeps the \r\n and \n endings exactly as given.
    fs::path Conf(const std::string& text) {
        const fs::path path = folder_.Path() / "tolvane.conf";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    TemporaryFolder folder_{"tolvane-enigma-conf"};
};

TEST_F(EnigmaLevelConfTest, EachLineReplacesItsLevelsDefaultAndOtherLinesAreLeftAlone) {
    // A missing file is no error: the result is the default map.
    const auto defaults = ReadEnigmaLevelMap(folder_.Path() / "no-such.conf");
    ASSERT_TRUE(defaults) << defaults.Error().reason;
    EXPECT_EQ(defaults->markerGroups, EnigmaLevelMap::Default().markerGroups);
    EXPECT_EQ(*defaults->MarkerOf(29), "tolvane-29");
    EXPECT_EQ(defaults->LevelMarkedBy("tolvane-29"), 29);
    EXPECT_EQ(defaults->LevelMarkedBy("users"), std::nullopt);
    // A level with no marker gives a null pointer here, while a group that marks no level gives an
    // empty optional above. Both must be tested before they are dereferenced.
    EXPECT_EQ(defaults->MarkerOf(28), nullptr);

    // The text mixes line endings, uneven blanks, both comment signs and a key that belongs to
    // another reader. 65535 is the highest level a line may name.
    const auto read = ReadEnigmaLevelMap(Conf(
        "# TOLVANE's levels as ENiGMA keeps them\r\n"
        "database = postgresql://tolvane@db/bbs\r\n"
        "enigma level 29 = group no-files\r\n"
        "  enigma   level  24=group   tolvane-24  \n"
        "; enigma level 25 = group commented-out\n"
        "enigma level 65535 = group Top_level-2\n"));
    ASSERT_TRUE(read) << read.Error().reason;
    // Starting from the default and comparing whole maps shows that the three lines changed their
    // own levels and nothing else.
    EnigmaLevelMap expected = EnigmaLevelMap::Default();
    expected.markerGroups[29] = "no-files";
    expected.markerGroups[24] = "tolvane-24";
    expected.markerGroups[65535] = "Top_level-2";
    EXPECT_EQ(read->markerGroups, expected.markerGroups);
    // Replacing level 29's marker also drops the old name from the reverse lookup, so tolvane-29
    // no longer stands for a level.
    EXPECT_EQ(read->LevelMarkedBy("tolvane-29"), std::nullopt);
}

TEST_F(EnigmaLevelConfTest, ALineItCannotUseIsNamedWithWhatIsWrong) {
    struct Case {
        const char* line;
        // A fragment that must occur somewhere in the reason; later rows shorten it once an
        // earlier row has checked the full wording.
        const char* says;
    };
    // ENiGMA's own group names are refused in any case, as SysOps shows, although the own-level
    // lookup matches them exactly. The tolvane-30 row collides with a default rather than with
    // another line of the file.
    const Case cases[] = {
        {"enigma levle 29 = group x", "not an ENiGMA setting; write enigma level N = group NAME, N a level 0 to 65535"},
        {"enigma level = group x", "not an ENiGMA setting"},
        {"enigma level 65536 = group x", "not an ENiGMA setting"},
        {"enigma level -1 = group x", "not an ENiGMA setting"},
        {"enigma level 2x = group x", "not an ENiGMA setting"},
        {"enigma = 29", "not an ENiGMA setting"},
        {"enigma level 29 = tolvane-29", "enigma level 29 takes group NAME, the marker group of the level"},
        {"enigma level 29 = group", "enigma level 29 takes group NAME"},
        {"enigma level 29 = group two words", "enigma level 29 takes group NAME"},
        {"enigma level 29 = group a,b", "a group name is 1 to 64 letters, digits, '_' or '-', not first"},
        {"enigma level 29 = group [x]", "a group name is 1 to 64"},
        {"enigma level 29 = group a.b", "a group name is 1 to 64"},
        {"enigma level 29 = group +x", "a group name is 1 to 64"},
        {"enigma level 29 = group -x", "a group name is 1 to 64"},
        {"enigma level 29 = group users",
         "users is one of ENiGMA's own groups, which TOLVANE never changes; name a group of its own"},
        {"enigma level 29 = group SysOps", "SysOps is one of ENiGMA's own groups"},
        {"enigma level 29 = group tolvane-30",
         "tolvane-30 marks level 30 by default already; each level needs a group of its own (set level 30's first)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The leading comment puts the faulty line second, so the number reported must count
        // comment lines too.
        const fs::path conf = Conf(std::string("# first\n") + c.line + "\n");
        const auto read = ReadEnigmaLevelMap(conf);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.Error().reason.substr(0, conf.string().size() + 9), conf.string() + " line 2: ");
        EXPECT_NE(read.Error().reason.find(c.says), std::string::npos) << read.Error().reason;
    }
    // The length limit from both sides: 65 letters are refused, and substr(1) leaves 64, which are
    // accepted.
    const std::string longName(65, 'g');
    EXPECT_FALSE(ReadEnigmaLevelMap(Conf("enigma level 29 = group " + longName + "\n")));
    EXPECT_TRUE(ReadEnigmaLevelMap(Conf("enigma level 29 = group " + longName.substr(1) + "\n")));
}

TEST_F(EnigmaLevelConfTest, ALevelSetTwiceOrAGroupGivenTwoLevelsIsRefused) {
    // The two groups differ, so the repeated level alone causes the refusal.
    const auto twice = ReadEnigmaLevelMap(Conf("enigma level 29 = group a\nenigma level 29 = group b\n"));
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.Error().reason.find(" line 2: enigma level 29 is set twice"), std::string::npos)
        << twice.Error().reason;
    const auto shared = ReadEnigmaLevelMap(Conf("enigma level 24 = group low\nenigma level 25 = group low\n"));
    ASSERT_FALSE(shared);
    EXPECT_NE(shared.Error().reason.find(" line 2: low marks level 24 already"), std::string::npos)
        << shared.Error().reason;
    // A default's group taken over once its level has another.
    const auto moved = ReadEnigmaLevelMap(Conf("enigma level 30 = group own-30\nenigma level 31 = group tolvane-30\n"));
    ASSERT_TRUE(moved) << moved.Error().reason;
    // Lines take effect in order: the first frees tolvane-30 by giving level 30 another group, and
    // only then can level 31 claim it.
    EXPECT_EQ(moved->LevelMarkedBy("tolvane-30"), 31);
}

// The whole first word decides, after leading blanks. A misspelt "enigma levle" still counts, so
// the reader can report it instead of passing over it, while "enigmatic" does not.
TEST(EnigmaLevelSettingTest, OnlyKeysOfTheWordEnigmaAreTheMapsToRead) {
    EXPECT_TRUE(IsEnigmaSetting("enigma level 29"));
    EXPECT_TRUE(IsEnigmaSetting("  enigma levle"));
    EXPECT_TRUE(IsEnigmaSetting("enigma"));
    EXPECT_FALSE(IsEnigmaSetting("database"));
    EXPECT_FALSE(IsEnigmaSetting("enigmatic level 29"));
    EXPECT_FALSE(IsEnigmaSetting("host"));
    EXPECT_FALSE(IsEnigmaSetting(""));
}

// The TOLVANE.INI and limits rows that `tolvane init` writes.
EnigmaPolicyLevels SamplePolicy(const fs::path& bbs) {
    EnigmaPolicyLevels policy;
    std::ifstream ini(bbs / "pex" / "TOLVANE.INI");
    // Tier levels keep the order of the file, so index 0 is what the check calls SECURITY1. A
    // matching line needs a number after its '=', since stoi throws when it finds none.
    for (std::string line; std::getline(ini, line);)
        if (line.starts_with("SECURITY")) policy.tierLevels.push_back(static_cast<std::int16_t>(std::stoi(line.substr(line.find('=') + 1))));
    // Rows are fetched one position at a time from 1 to the highest, which relies on positions
    // without gaps.
    for (std::int64_t position = 1; position <= tolvane::testing::SqlInteger(bbs / "bbs.db", "SELECT max(position) FROM limits"); ++position)
        policy.limitRows.push_back({position, static_cast<std::uint16_t>(tolvane::testing::SqlInteger(
                                                  bbs / "bbs.db", "SELECT level FROM limits WHERE position = " +
                                                                      std::to_string(position)))});
    return policy;
}

class EnigmaSamplePolicyTest : public tolvane::testing::InitialisedBbsTest {
protected:
    EnigmaSamplePolicyTest() : InitialisedBbsTest("tolvane-enigma-policy") {}
};

TEST_F(EnigmaSamplePolicyTest, TheDefaultKeepsEveryLevelOfTheSamplePolicyAndCheckNamesWhatAnotherLacks) {
    EnigmaPolicyLevels policy = SamplePolicy(bbs_);
    // These stop the test before the indexing below if the sample has fewer tiers.
    ASSERT_EQ(policy.tierLevels.size(), 4u);
    ASSERT_GE(policy.limitRows.size(), 4u);
    EXPECT_EQ(CheckEnigmaLevelMap(EnigmaLevelMap::Default(), policy), std::vector<std::string>());

    // A tier needs a marker for its own level and for the one below: 25 calls for 25 and 24.
    policy.tierLevels[0] = 25;
    // A tier at 0 asks for no marker, neither for 0 nor for a level below it.
    policy.tierLevels[3] = 0;
    // Level 24 is now needed twice, by the first tier less one and by this row, and must still
    // give a single message naming both.
    policy.limitRows.push_back({77, 24});
    policy.limitRows.push_back({78, 500});
    // Messages come in ascending order of level, not in the order the policy lists its needs.
    EXPECT_EQ(CheckEnigmaLevelMap(EnigmaLevelMap::Default(), policy),
              (std::vector<std::string>{
                  "level 24 (SECURITY1 - 1, limits row 77) has no ENiGMA marker group: add \"enigma level 24 = "
                  "group tolvane-24\" to tolvane.conf",
                  "level 25 (SECURITY1) has no ENiGMA marker group: add \"enigma level 25 = group tolvane-25\" to "
                  "tolvane.conf",
                  "level 500 (limits row 78) has no ENiGMA marker group: add \"enigma level 500 = group "
                  "tolvane-500\" to tolvane.conf"}));

    EnigmaLevelMap completed = EnigmaLevelMap::Default();
    // Any group name satisfies the check, not just the suggested one: m24 serves as well as
    // tolvane-24.
    for (const std::uint16_t level : {24, 25, 500}) completed.markerGroups[level] = "m" + std::to_string(level);
    EXPECT_EQ(CheckEnigmaLevelMap(completed, policy), std::vector<std::string>());
}

}  // namespace
