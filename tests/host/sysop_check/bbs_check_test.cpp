// check on a BBS directory whose tolvane.conf it cannot use: where a run
// stops, check lists the file among its findings and goes on with bbs.db.
// (The program's check refuses such a directory before it gets here, as
// every command does; these are the findings of the check itself.)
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
#include "host/sysop_check/bbs_check.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

auto FindingFields(const host::sysop_check::Finding& finding) {
    return std::tie(finding.severity, finding.file, finding.line, finding.problem, finding.remedy);
}

class CheckOfTheDatabaseChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable would take the place of tolvane.conf.
        ::unsetenv(host::bbsdir::kDatabaseVariable);
        std::string pattern = (fs::temp_directory_path() / "tolvane-check-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        ASSERT_TRUE(host::commands::CreateSampleBbs((base_ / "bbs").string()));
        layout_ = host::bbsdir::LayoutOf((base_ / "bbs").string());
        // A finding of bbs.db's own, so that reading it is seen.
        testing::Sql(layout_.Database(), "DELETE FROM limits WHERE level = 30");
    }
    void TearDown() override { fs::remove_all(base_); }

    host::sysop_check::CheckReport Check() {
        host::HostResult<host::sysop_check::CheckReport> report = host::sysop_check::CheckBbsDirectory(layout_, layout_.IniFile());
        EXPECT_TRUE(report) << report.Error().reason;
        return report ? *report : host::sysop_check::CheckReport{};
    }

    fs::path base_;
    host::bbsdir::BbsLayout layout_;
};

TEST_F(CheckOfTheDatabaseChoiceTest, AConfFileThatCannotBeReadIsAFindingAndBbsDbIsCheckedAsWithoutOne) {
    const host::sysop_check::CheckReport withoutConf = Check();
    ASSERT_FALSE(withoutConf.findings.empty());
    ASSERT_FALSE(withoutConf.tiers.empty());

    const std::string conf = layout_.ConfFile().string();
    const struct {
        const char* name;
        std::optional<std::string> text;  // unset: tolvane.conf is a directory
        std::string problem;
    } cases[] = {
        {"unknown setting", "colour = blue\n", conf + " line 1: unknown setting \"colour\"; the only one is database"},
        {"a directory", std::nullopt, "cannot read " + conf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(layout_.ConfFile());
        if (c.text) testing::WriteBytes(layout_.ConfFile(), *c.text);
        else fs::create_directory(layout_.ConfFile());
        const host::HostResult<host::bbsdir::DatabaseChoice> refused = host::bbsdir::ReadDatabaseChoice(layout_);
        ASSERT_FALSE(refused) << "the case must be a tolvane.conf that a run refuses";
        EXPECT_EQ(refused.Error().reason, c.problem);

        const host::sysop_check::CheckReport report = Check();
        ASSERT_EQ(report.findings.size(), withoutConf.findings.size() + 1);
        const host::sysop_check::Finding expected{host::sysop_check::Severity::kError, conf, std::nullopt, c.problem,
                                      "write one line, database = CONNECTION, or remove the file to keep the user "
                                      "base in bbs.db"};
        EXPECT_EQ(FindingFields(report.findings[0]), FindingFields(expected));
        for (std::size_t i = 0; i < withoutConf.findings.size(); ++i)
            EXPECT_EQ(FindingFields(report.findings[i + 1]), FindingFields(withoutConf.findings[i])) << i;
        ASSERT_EQ(report.tiers.size(), withoutConf.tiers.size());
        for (std::size_t i = 0; i < report.tiers.size(); ++i)
            EXPECT_EQ(report.tiers[i].text, withoutConf.tiers[i].text) << i;
    }
}

// A template is told as UTF-8 only when it is: bytes shaped like UTF-8 that
// are none are CP437 letters, which iconv -f UTF-8 could not convert either.
TEST_F(CheckOfTheDatabaseChoiceTest, OnlyATemplateThatIsUtf8IsToldAsUtf8) {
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
        const bool told = std::any_of(report.findings.begin(), report.findings.end(), [&](const auto& finding) {
            return finding.file == layout_.RaiseTemplate().string() &&
                   finding.problem.starts_with("the template is UTF-8 text");
        });
        EXPECT_EQ(told, c.told) << c.what;
    }
}

}  // namespace
}  // namespace tolvane
