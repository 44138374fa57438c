// check on a door directory, one whose tolvane.conf names the BBS package
// the door runs under, the user it runs as or the folder of its drop files:
// the package's levels without a limits row, and what that user may not
// write.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli_support.h"
#include "host/bbsdir/bbs_dir.h"
#include "host/bbsdir/database_choice.h"
#include "host/commands/sample_bbs.h"
#include "host/module_loader/module_loader.h"
#include "host/sysop_check/bbs_check.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using host::sysop_check::Severity;

const fs::path kData = TOLVANE_HOSTBASE_DATA;

// One finding that a tolvane.conf should add. The problem is only the opening of the text, so a
// case can stop before parts that differ between systems, such as the owner's name after "it
// belongs to".
struct Expected {
    Severity severity;
    std::string file;  // relative to the test's folder
    std::string problem;
};

// Sets a sample BBS beside a small WWIV folder under one temporary base, so that a conf line can
// point from one to the other and expected files can be named relative to that base.
class DoorDirectoryCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv(host::bbsdir::kDatabaseVariable);
        std::string pattern = (fs::temp_directory_path() / "tolvane-door-check-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        ASSERT_TRUE(host::commands::CreateSampleBbs((base_ / "bbs").string()));
        layout_ = host::bbsdir::LayoutOf((base_ / "bbs").string());
        // Both levels of the folder have to exist before the copy, since copy_file creates no
        // directories. The host = wwiv: lines of the cases name the wwiv folder above.
        fs::create_directories(base_ / "wwiv" / "data");
        fs::copy_file(kData / "user.lst", base_ / "wwiv" / "data" / "user.lst");
    }
    void TearDown() override { fs::remove_all(base_); }

    // Runs the check on the directory as it stands now, so the test can call it before and after
    // writing tolvane.conf. A failed check is recorded as a test failure and gives an empty list.
    std::vector<host::sysop_check::Finding> Findings() {
        const host::module_loader::LoadedModule module =
            host::module_loader::LoadedModule::Load(TOLVANE_MODULE_PATH).OrThrow();
        host::HostResult<host::sysop_check::CheckReport> report =
            host::sysop_check::CheckBbsDirectory(layout_, layout_.IniFile(), module);
        EXPECT_TRUE(report) << report.Error().reason;
        return report ? report->findings : std::vector<host::sysop_check::Finding>{};
    }

    fs::path base_;
    host::bbsdir::BbsLayout layout_;
};

// Checks the directory twice for each case, without and with tolvane.conf, and compares only what
// the second run adds. The sample's own findings can therefore change without touching the table.
TEST_F(DoorDirectoryCheckTest, ADoorDirectoryIsCheckedForThePackagesLevelsAndTheDoorsUser) {
    const std::string wwiv = (base_ / "wwiv").string();
    const std::string msgtmp = "bbs/msgtmp", logs = "bbs/logs", db = "bbs/bbs.db", conf = "bbs/tolvane.conf";
    // Used with two packages: ENiGMA, with its fixed levels, must report the gap, while
    // synchronet, which has none, must add nothing for the same database.
    const auto noLevel10 = [this] { testing::Sql(layout_.Database(), "DELETE FROM limits WHERE level = 10"); };
    // Returns the step instead of doing it, so the folder is made only when its case runs. The
    // inner lambda copies name and perms because the outer call is long over by then.
    const auto folder = [this](const char* name, fs::perms perms) {
        return [this, name, perms] {
            fs::create_directory(base_ / name);
            // Set in a second step because the umask can take bits away from a newly created
            // directory, and the open folder needs all of them.
            fs::permissions(base_ / name, perms);
        };
    };
    const fs::perms open = fs::perms::all;
    // Mode 0755: the owner may write, everyone else may only list and enter. The same mode is thus
    // fine for the directory's owner ("mine") and a finding for nobody ("drops").
    const fs::perms own = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    const struct {
        const char* name;
        std::string conf;
        std::function<void()> prepare;
        // Listed in the order check reports them, as they are compared by position. An empty list
        // means the conf must add nothing.
        std::vector<Expected> found;
    } cases[] = {
        {"ENiGMA's fixed levels, one without a row", "door_host = enigma\n", noLevel10,
         {{Severity::kError, db,
           "ENiGMA 1/2 hands the door callers at level 10, which has no limits row: their runs end early"}}},
        {"ENiGMA's fixed levels, every one with a row", "door_host = enigma\n", nullptr, {}},
        {"WWIV's SLs, read from its user base", "host = wwiv:" + wwiv + "\n", nullptr,
         {{Severity::kError, db, "WWIV hands the door callers at level 255, which has no limits row: their runs end early"}}},
        {"a package of no fixed levels", "door_host = synchronet\n", noLevel10, {}},
        {"no package the door knows", "door_host = renegade\n", nullptr,
         {{Severity::kError, conf, "door_host = renegade names no BBS package the door knows"}}},
        {"two packages", "door_host = mystic\nhost = wwiv:" + wwiv + "\n", nullptr,
         {{Severity::kError, conf, "door_host = mystic is another package than the host line's wwiv"},
          {Severity::kError, db, "WWIV hands the door callers at level 255"}}},
        {"no such user", "door_user = no-such-user-here\n", nullptr,
         {{Severity::kError, conf, "door_user = no-such-user-here names no user of this system: the door's files "
                                   "are judged for the owner of the directory"}}},
        {"a user who may not write the directory", "door_user = nobody\n", nullptr,
         {{Severity::kError, db, "nobody may not write bbs.db: every run that changes a caller fails"},
          {Severity::kError, msgtmp, "nobody, who runs the door, may not write it (it belongs to"},
          {Severity::kError, logs, "nobody, who runs the door, may not write it (it belongs to"}}},
        {"no drop folder", "door_drop_folder = " + (base_ / "none").string() + "\n", nullptr,
         {{Severity::kError, "none", "the drop files' folder of door_drop_folder is not there"}}},
        {"a drop folder anyone may write in", "door_drop_folder = " + (base_ / "open").string() + "\n",
         folder("open", open),
         {{Severity::kError, "open", "anyone may write in the drop files' folder: the door writes nothing back there"}}},
        {"a drop folder the door's user may not write",
         "door_user = nobody\ndoor_drop_folder = " + (base_ / "drops").string() + "\n", folder("drops", own),
         {{Severity::kError, db, "nobody may not write bbs.db"},
          {Severity::kError, msgtmp, "nobody, who runs the door, may not write it"},
          {Severity::kError, logs, "nobody, who runs the door, may not write it"},
          {Severity::kError, "drops", "nobody, who runs the door, may not write the drop files' folder (it belongs to"}}},
        {"a drop folder of the door's own", "door_drop_folder = " + (base_ / "mine").string() + "\n",
         folder("mine", own), {}},
    };
    // Kept outside the BBS directory and copied before the first case, because noLevel10 changes
    // the database in place.
    const fs::path sample = base_ / "sample.db";
    fs::copy_file(layout_.Database(), sample);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back the rows an earlier case deleted. Without overwrite_existing, copy_file would
        // fail because bbs.db is already there.
        fs::copy_file(sample, layout_.Database(), fs::copy_options::overwrite_existing);
        // Has to come before the plain run: whatever the missing row causes without a tolvane.conf
        // then appears in both lists and drops out. A case with nullptr has an empty function, and
        // calling that would throw.
        if (c.prepare) c.prepare();
        // What a door directory adds to the findings of the same directory without one.
        fs::remove(layout_.ConfFile());
        const std::vector<host::sysop_check::Finding> plain = Findings();
        testing::WriteBytes(layout_.ConfFile(), c.conf);
        std::vector<host::sysop_check::Finding> added;
        for (const host::sysop_check::Finding& finding : Findings()) {
            // Compares file and problem only, so a finding that merely changed its severity or
            // remedy isn't counted as added.
            const bool before = std::any_of(plain.begin(), plain.end(), [&](const auto& old) {
                return old.file == finding.file && old.problem == finding.problem;
            });
            // The adapter's own findings are the host check's, tested there.
            const bool adapters = finding.file.find(base_ / "wwiv") == 0;
            // Keeps new findings in check's own order. Those on files under the wwiv folder are
            // left out, so the table needn't list them.
            if (!before && !adapters) added.push_back(finding);
        }
        // Stops before the loop indexes both lists by the same i, and shows the first added
        // finding to help place the mismatch.
        ASSERT_EQ(added.size(), c.found.size()) << (added.empty() ? "" : added[0].file + ": " + added[0].problem);
        for (std::size_t i = 0; i < added.size(); ++i) {
            EXPECT_EQ(added[i].severity, c.found[i].severity) << i;
            EXPECT_EQ(added[i].file, (base_ / c.found[i].file).string()) << i;
            // rfind from position 0 can match only at the very start, so a result of 0 means the
            // problem begins with the expected text.
            EXPECT_EQ(added[i].problem.rfind(c.found[i].problem, 0), 0u) << added[i].problem;
        }
    }
}

}  // namespace
}  // namespace tolvane
