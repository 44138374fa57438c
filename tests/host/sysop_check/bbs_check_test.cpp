// check on a BBS directory whose tolvane.conf it cannot use: where a run
// stops, check lists the file among its findings and goes on with bbs.db.
// (The program's check refuses such a directory before it gets here, as
// every command does; these are the findings of the check itself.) And what
// check says of a lowered caller's minutes: the loaded module's answer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "host/bbsdir/bbs_dir.h"
#include "host/bbsdir/database_choice.h"
#include "cli_support.h"
#include "host/commands/sample_bbs.h"
#include "host/module_loader/module_loader.h"
#include "host/sysop_check/bbs_check.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Ties references, not copies, so one == compares all five fields of two findings. The tuple is
// good only as long as the finding it was made from, so use it within the same expression and
// don't store it across a change to the report.
auto FindingFields(const host::sysop_check::Finding& finding) {
    return std::tie(finding.severity, finding.file, finding.line, finding.problem, finding.remedy);
}

// Loads the module anew for each check, so two fixtures can run the same check with different
// modules. OrThrow turns a failed load into an exception that ends the test, while a failure of
// the check itself comes back in the result for the caller to judge.
host::HostResult<host::sysop_check::CheckReport> CheckWith(const char* modulePath, const host::bbsdir::BbsLayout& layout) {
    const host::module_loader::LoadedModule module = host::module_loader::LoadedModule::Load(modulePath).OrThrow();
    return host::sysop_check::CheckBbsDirectory(layout, layout.IniFile(), module);
}

// Gives each test a sample BBS in a temporary folder of its own, with one limits row taken out. A
// test may write what it likes at tolvane.conf or the template, since the whole folder goes
// afterwards.
class CheckOfTheDatabaseChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable would take the place of tolvane.conf.
        ::unsetenv(host::bbsdir::kDatabaseVariable);
        // mkdtemp writes the folder's real name over the six X's, so the pattern has to be a
        // writable string, and base_ may take it only after the call. If the call fails, SetUp
        // ends with base_ still empty and TearDown has nothing to remove.
        std::string pattern = (fs::temp_directory_path() / "tolvane-check-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        ASSERT_TRUE(host::commands::CreateSampleBbs((base_ / "bbs").string()));
        layout_ = host::bbsdir::LayoutOf((base_ / "bbs").string());
        // A finding of bbs.db's own, so that reading it is seen.
        testing::Sql(layout_.Database(), "DELETE FROM limits WHERE level = 30");
    }
    void TearDown() override { fs::remove_all(base_); }

    // Uses EXPECT because gtest's ASSERT macros return without a value and don't compile in a
    // function that returns one. After a failed check the caller gets an empty report, which is
    // why the tests assert sizes before they index.
    host::sysop_check::CheckReport Check() {
        host::HostResult<host::sysop_check::CheckReport> report = CheckWith(TOLVANE_MODULE_PATH, layout_);
        EXPECT_TRUE(report) << report.Error().reason;
        return report ? *report : host::sysop_check::CheckReport{};
    }

    fs::path base_;
    host::bbsdir::BbsLayout layout_;
};

TEST_F(CheckOfTheDatabaseChoiceTest, AConfFileThatCannotBeReadIsAFindingAndBbsDbIsCheckedAsWithoutOne) {
    // The baseline has to be taken before the loop puts anything at tolvane.conf, as each case is
    // measured against it.
    const host::sysop_check::CheckReport withoutConf = Check();
    // Neither list may be empty: the loops below that compare old and new entries would then pass
    // without comparing anything.
    ASSERT_FALSE(withoutConf.findings.empty());
    ASSERT_FALSE(withoutConf.tiers.empty());

    const std::string conf = layout_.ConfFile().string();
    const struct {
        const char* name;
        std::optional<std::string> text;  // unset: tolvane.conf is a directory
        std::string problem;
    } cases[] = {
        {"unknown setting", "colour = blue\n", conf + " line 1: unknown setting \"colour\"; the settings are database, host, door_host, door_user, door_drop_folder and a host's KIND.NAME"},
        {"a directory", std::nullopt, "cannot read " + conf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves a plain file here, and create_directory in the second would fail
        // on it. remove_all takes away a file or a directory, and does nothing when there is
        // neither.
        fs::remove_all(layout_.ConfFile());
        if (c.text) testing::WriteBytes(layout_.ConfFile(), *c.text);
        else fs::create_directory(layout_.ConfFile());
        // Reads the file the way a run does, to prove that it is refused and that check repeats
        // the very same reason as its finding.
        const host::HostResult<host::bbsdir::DatabaseChoice> refused = host::bbsdir::ReadDatabaseChoice(layout_);
        ASSERT_FALSE(refused) << "the case must be a tolvane.conf that a run refuses";
        EXPECT_EQ(refused.Error().reason, c.problem);

        const host::sysop_check::CheckReport report = Check();
        // Exactly one finding more than the baseline. Stopping here on a mismatch also keeps the
        // indexes 0 and i + 1 below within the list.
        ASSERT_EQ(report.findings.size(), withoutConf.findings.size() + 1);
        const host::sysop_check::Finding expected{host::sysop_check::Severity::kError, conf, std::nullopt, c.problem,
                                      "write one line, database = CONNECTION, or remove the file to keep the user "
                                      "base in bbs.db"};
        EXPECT_EQ(FindingFields(report.findings[0]), FindingFields(expected));
        // The new finding comes first, so each baseline finding i is expected, unchanged and in
        // the same order, at i + 1.
        for (std::size_t i = 0; i < withoutConf.findings.size(); ++i)
            EXPECT_EQ(FindingFields(report.findings[i + 1]), FindingFields(withoutConf.findings[i])) << i;
        // The tier notes must come out the same too, so the bad file may not cut the check short
        // after its first findings.
        ASSERT_EQ(report.tiers.size(), withoutConf.tiers.size());
        for (std::size_t i = 0; i < report.tiers.size(); ++i)
            EXPECT_EQ(report.tiers[i].text, withoutConf.tiers[i].text) << i;
    }
}

// Holds only a temporary folder. Its tests need several differently edited databases, so
// CheckSample makes a BBS for each check.
class CheckOfTheTiersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv(host::bbsdir::kDatabaseVariable);
        std::string pattern = (fs::temp_directory_path() / "tolvane-tiers-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
    }
    void TearDown() override { fs::remove_all(base_); }

    // The sample BBS after `sql`, checked with the module at `modulePath`.
    host::sysop_check::CheckReport CheckSample(const std::string& sql, const char* modulePath) {
        // Counted up before use, so the folders are bbs1, bbs2 and so on. With a new BBS each
        // time, the SQL of one case can't reach the next.
        const fs::path dir = base_ / ("bbs" + std::to_string(++samples_));
        EXPECT_TRUE(host::commands::CreateSampleBbs(dir.string()));
        const host::bbsdir::BbsLayout layout = host::bbsdir::LayoutOf(dir.string());
        // The SQL may be several statements, as in the 16-bit case, and an empty text leaves the
        // sample as it was made.
        if (!sql.empty()) testing::Sql(layout.Database(), sql);
        host::HostResult<host::sysop_check::CheckReport> report = CheckWith(modulePath, layout);
        EXPECT_TRUE(report) << report.Error().reason;
        return report ? *report : host::sysop_check::CheckReport{};
    }

    fs::path base_;
    int samples_ = 0;
};

// A missing note gives a text that no case expects, so the comparison fails readably instead of
// reading past the end of the list.
std::string TierOneNote(const host::sysop_check::CheckReport& report) {
    const auto note = std::find_if(report.tiers.begin(), report.tiers.end(),
                                   [](const host::sysop_check::TierNote& tier) { return tier.tier == 1; });
    return note == report.tiers.end() ? "(no note)" : note->text;
}

// Each case edits the limits rows and expects the whole note. In the sample, level 29's 60 minutes
// and 2 more make 62. With a limit of 10, below the 50 left, the caller keeps the 50. In 16 bits,
// 32767 + 2 = 32769 wraps to 32769 - 65536 = -32767.
TEST_F(CheckOfTheTiersTest, SaysWhatTheModuleDoesToALoweredCallersMinutes) {
    // Shared by all the cases: even with ratio_percent set to 0, the note is expected to open with
    // file ratio 5.
    const std::string lowered = "tier 1 (levels 19 and 20, file ratio 5): a caller lowered from 20 to 19 with the ";
    const struct {
        const char* name;
        std::string sql;
        std::string note;  // after `lowered`
    } cases[] = {
        {"the next row's limit and 2 more", "",
         "50 minutes of level 20's time limit left ends with 62: the row after it (position 4, level 29, 60 "
         "minutes) decides, its time limit and 2 minutes more"},
        {"a next row below the minutes left", "UPDATE limits SET time_limit = 10 WHERE level = 29",
         "50 minutes of level 20's time limit left keeps them: the row after it (position 4, level 29, 10 "
         "minutes) decides, and gives no more when its time limit is below the minutes left"},
        // No caller there keeps a ratio (an error of its own), but a lowering's minutes do not hang on it.
        {"a tier row that keeps no ratio", "UPDATE limits SET ratio_percent = 0 WHERE level = 20",
         "50 minutes of level 20's time limit left ends with 62: the row after it (position 4, level 29, 60 "
         "minutes) decides, its time limit and 2 minutes more"},
        {"the sum kept in 16 bits",
         "UPDATE limits SET time_limit = -32768 WHERE level = 20; UPDATE limits SET time_limit = 32767 WHERE level = 29",
         "-32768 minutes of level 20's time limit left ends with -32767: the row after it (position 4, level 29, "
         "32767 minutes) decides, its time limit and 2 minutes more"},
        {"the last row", "DELETE FROM limits WHERE level > 20",
         "50 minutes of level 20's time limit left keeps them: level 20's row (position 3, level 20) is the last, "
         "so no row after it changes them"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TierOneNote(CheckSample(c.sql, TOLVANE_MODULE_PATH)), lowered + c.note);
    }
}

// Runs the unedited sample with another module. The same rows that gave 62 minutes above now give
// 162, so the figure must come from the module that was passed in and not from a sum made by the
// check.
TEST_F(CheckOfTheTiersTest, TakesTheMinutesOfTheModuleItLoaded) {
    const host::sysop_check::CheckReport report = CheckSample("", TOLVANE_TEST_GENEROUS_MODULE);
    EXPECT_EQ(TierOneNote(report),
              "tier 1 (levels 19 and 20, file ratio 5): a caller lowered from 20 to 19 with the 50 minutes of level "
              "20's time limit left ends with 162: the row after it (position 4, level 29, 60 minutes) decides, its "
              "time limit and 2 minutes more");
    // The gain is what the caller ends with less what was left: 162 - 50 = 112.
    const std::string warning =
        "tier 1: a caller lowered from 20 to 19 with the 50 minutes of level 20's time limit left gets 112 minutes "
        "more: the limits row after level 20's (position 4, level 29, 60 minutes) decides";
    // Looks through the whole list, so the warning's place among the findings doesn't matter, but
    // its text must match in full.
    EXPECT_TRUE(std::any_of(report.findings.begin(), report.findings.end(),
                            [&](const host::sysop_check::Finding& finding) { return finding.problem == warning; }));
}

// A template is told as UTF-8 only when it is: bytes shaped like UTF-8 that
// are none are CP437 letters, which iconv -f UTF-8 could not convert either.
TEST_F(CheckOfTheDatabaseChoiceTest, OnlyATemplateThatIsUtf8IsToldAsUtf8) {
    // The bytes are C strings, so no case can hold a real NUL. Each hex escape ends at the k after
    // it; a letter from a to f there would be read as part of the escape.
    const struct {
        const char* what;
        const char* bytes;
        bool told;
    } cases[] = {
        {"UTF-8", "Dzi\xC4\x99kujemy!\r\n", true},
        {"CP437", "Dzi\x82kujemy!\r\n", false},
        {"an overlong NUL", "Dzi\xC0\x80kujemy!\r\n", false},
        {"a surrogate", "Dzi\xED\xA0\x80kujemy!\r\n", false},
        {"past U+10FFFF", "Dzi\xF5\x80\x80\x80kujemy!\r\n", false},
    };
    for (const auto& c : cases) {
        testing::WriteBytes(layout_.RaiseTemplate(), c.bytes);
        const host::sysop_check::CheckReport report = Check();
        // The fixture's missing limits row gives findings in every case, so an empty list can't be
        // the sign of an accepted template. Only a finding on the template's own file with this
        // opening counts.
        const bool told = std::any_of(report.findings.begin(), report.findings.end(), [&](const auto& finding) {
            return finding.file == layout_.RaiseTemplate().string() &&
                   finding.problem.starts_with("the template is UTF-8 text");
        });
        EXPECT_EQ(told, c.told) << c.what;
    }
}

}  // namespace
}  // namespace tolvane
