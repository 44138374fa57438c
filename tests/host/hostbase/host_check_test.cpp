// What `check` finds in a host's adapter: WWIV's user.lst as the door's
// user may lock it, its first caller, the SLs a run may write and WWIV's time
// per SL against the limits rows; Synchronet's doors that run tolvane.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"
#include "host/hostbase/host_check.h"
#include "host/hostbase/wwiv_user_base.h"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using host::hostbase::HostFinding;
using host::hostbase::PolicyLevels;

// The findings as "error|warning FILE: PROBLEM", for comparing whole.
std::vector<std::string> Said(const std::vector<HostFinding>& findings) {
    std::vector<std::string> lines;
    // The order of the findings is kept, so the tests that compare whole lists also pin the order
    // in which `check` reports.
    for (const HostFinding& finding : findings)
        lines.push_back(std::string(finding.error ? "error " : "warning ") + finding.file + ": " + finding.problem);
    return lines;
}

// The limits rows (level, minutes) at positions 1, 2, ... and the levels a run may write.
PolicyLevels Policy(const std::vector<std::pair<std::uint16_t, std::int16_t>>& limits,
                    std::vector<std::uint16_t> written) {
    PolicyLevels policy;
    // The position is worked out from the size before the row goes in, so the first row gets 1,
    // the second 2. A level may be given twice, and both rows are kept in order.
    for (const auto& [level, minutes] : limits)
        policy.limits.push_back({level, minutes, static_cast<std::int64_t>(policy.limits.size() + 1)});
    policy.written = std::move(written);
    return policy;
}

// WWIV's data/sl.json for three SLs, as WWIV writes the list.
constexpr const char* kSlJson = R"({"version": 1, "sl": [
    {"key": 29, "value": {"time_per_day": 50, "time_per_logon": 20, "messages_read": 200}},
    {"key": 30, "value": {"time_per_day": 75, "time_per_logon": 30, "messages_read": 300}},
    {"key": 255, "value": {"time_per_day": 1440, "time_per_logon": 255, "messages_read": 2500}}]})";

// Gives each test its own installation folder holding a copy of the fixture's user.lst, so a test
// may lock or overwrite it freely. There is no sl.json until a test writes one.
class WwivCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_.Path() / "data");
        fs::copy_file(fs::path(TOLVANE_HOSTBASE_DATA) / "user.lst", UserFile());
    }
    fs::path UserFile() const { return folder_.Path() / "data" / "user.lst"; }
    std::vector<std::string> Check(const PolicyLevels& policy) {
        // The short wait keeps the locked-file test quick, and its expected message quotes the
        // same 50 ms.
        auto base = host::hostbase::WwivUserBase::Open(folder_.Path(), {std::chrono::milliseconds(50)});
        // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a
        // value. If the open fails, the empty list returned below could match a test that expects
        // no finding, but this line has already failed that test.
        EXPECT_TRUE(base);
        return base ? Said((*base)->Check(policy)) : std::vector<std::string>{};
    }

    TemporaryFolder folder_{"wwiv-check"};
};

// The minutes compared are those of a logon, not of a day: SL 29 has 20 a logon and 50 a day, and
// a limits row of 20 is in step. Level 100 has a limits row but no entry in sl.json, and that is
// no finding.
TEST_F(WwivCheckTest, AUserBaseTheDoorCanUseWithLimitsInStepWithSlJsonHasNoFinding) {
    WriteBytes(folder_.Path() / "data" / "sl.json", kSlJson);
    EXPECT_EQ(Check(Policy({{29, 20}, {30, 30}, {100, 240}}, {30, 29})), std::vector<std::string>{});
}

TEST_F(WwivCheckTest, SaysWhereSlJsonAndTheLimitsDifferAndWhichLevelsNoSlHolds) {
    const std::string slJson = (folder_.Path() / "data" / "sl.json").string();
    WriteBytes(slJson, kSlJson);
    const std::string file = UserFile().string();
    // Level 30 has two rows, 70 minutes at position 2 and 10 at position 3, and the finding quotes
    // 70, the earlier row. Level 300 is an error because a run may write it; its limits row adds
    // no finding of its own. The errors follow the order of the written levels, 300 before 299,
    // and come ahead of the warning.
    EXPECT_EQ(Check(Policy({{29, 20}, {30, 70}, {30, 10}, {300, 60}}, {30, 29, 300, 299})),
              (std::vector<std::string>{
                  "error " + file + ": a run may write level 300, which no WWIV SL holds (0 to 255)",
                  "error " + file + ": a run may write level 299, which no WWIV SL holds (0 to 255)",
                  "warning " + slJson + ": SL 30 has 30 minutes a logon, but TOLVANE's limits row for level 30 70",
              }));
    // An sl.json that cannot be read is passed over.
    WriteBytes(slJson, "{\"sl\": 3}");
    // A row of 70 minutes for SL 30 was a warning against the readable list above. Here "sl" is a
    // number and not a list, so there is nothing to compare with and the result is empty.
    EXPECT_EQ(Check(Policy({{30, 70}}, {30, 29})), std::vector<std::string>{});
}

TEST_F(WwivCheckTest, AUserBaseTheDoorCannotUseIsAnError) {
    const std::string file = UserFile().string();
    {
        // This open of its own makes the lock contend with the one `check` takes, though both are
        // in one process. A read-only descriptor is enough for an exclusive flock.
        const int fd = ::open(UserFile().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        EXPECT_EQ(Check(Policy({}, {30, 29})),
                  (std::vector<std::string>{"error " + file +
                                            ": the door cannot lock and write WWIV's user base: locked by another "
                                            "process for more than 50 ms"}));
        ::close(fd);
    }
    // One whole record of 1024 bytes and one byte over. The whole one is record 0, which is no
    // user's, so the file is reported both for its odd size and for holding no caller. Neither
    // finding is an error.
    WriteBytes(UserFile(), std::string(1024, '\0') + "x");
    EXPECT_EQ(Check(Policy({}, {30, 29})),
              (std::vector<std::string>{"warning " + file + ": 1025 bytes, which are no whole records of 1024",
                                        "warning " + file + ": WWIV's user base holds no caller"}));
}

// The sections differ in type, settings and command. GOOD is the door without a finding, named by
// its full path. NOMOD's settings lack the 0x8 that GOOD, MISFIT and DORI have. DORI spells the
// command in capitals and is still taken for tolvane, while OTHER has NOMOD's settings but runs
// another program and is passed over.
constexpr const char* kXtrnIni =
    "[sec:MAIN]\n\tname=Doors\n"
    "[prog:MAIN:GOOD]\n\tname=Ratio check\n\ttype=3\n\tsettings=0x400c\n\tcmd=/usr/bin/tolvane door /srv/tv %f --host synchronet:/sbbs\n"
    "[prog:MAIN:NOMOD]\n\tname=No read-back\n\ttype=12\n\tsettings=0x4004\n\tcmd=tolvane door /srv/tv %f\n"
    "[prog:MAIN:MISFIT]\n\tname=Wrong write-back\n\ttype=3\n\tsettings=0x8\n\tcmd=tolvane door /srv/tv %f --write-back moduser\n"
    "[prog:MAIN:DORI]\n\tname=Dorinfo\n\ttype=10\n\tsettings=0x8\n\tcmd=TOLVANE door /srv/tv %f\n"
    "[prog:MAIN:OTHER]\n\tname=Another door\n\ttype=3\n\tsettings=0x4004\n\tcmd=lord %f\n";

TEST(SynchronetCheck, EachDoorThatRunsTolvaneMustReadBackWhatTheDoorWrites) {
    const TemporaryFolder folder("sbbs-check");
    const fs::path sbbs = folder.Path();
    // The folder exists but has no ctrl inside, and the check ends with that one finding.
    EXPECT_EQ(Said(host::hostbase::CheckSynchronet(sbbs, {})),
              std::vector<std::string>{"error " + sbbs.string() + ": no Synchronet installation there: it holds no ctrl folder"});

    fs::create_directories(sbbs / "ctrl");
    fs::create_directories(sbbs / "data" / "user");
    // An empty user.tab is enough here: its absence is what the second half of the test reports.
    WriteBytes(sbbs / "data" / "user" / "user.tab", "");
    const std::string xtrn = (sbbs / "ctrl" / "xtrn.ini").string();
    WriteBytes(xtrn, kXtrnIni);
    // The doors are reported in the order of xtrn.ini, then the levels. Of the two levels written,
    // 90 is refused and 89 passes, which fixes the boundary.
    EXPECT_EQ(Said(host::hostbase::CheckSynchronet(sbbs, Policy({}, {90, 89}))),
              (std::vector<std::string>{
                  "error " + xtrn + ": the door NOMOD (No read-back) runs tolvane, but its Modify User Data is off: "
                                    "Synchronet reads nothing back, and the caller is lowered again at every call",
                  "error " + xtrn + ": the door MISFIT (Wrong write-back) runs tolvane, but it is a DOOR.SYS door "
                                    "written back as MODUSER.DAT, which Synchronet does not read for it",
                  "error " + xtrn + ": the door DORI (Dorinfo) runs tolvane, but Synchronet reads EXITINFO.BBS back "
                                    "for a DORINFOn.DEF door, which this door does not write",
                  "error " + sbbs.string() + ": a run may write level 90, which Synchronet takes from no door (its "
                                             "sysop level is 90)",
              }));

    // Without user.tab the check still goes on to xtrn.ini, so both findings are expected. The one
    // door left does not run tolvane, which is a warning and not an error, because a script it
    // starts might.
    fs::remove(sbbs / "data" / "user" / "user.tab");
    WriteBytes(xtrn, "[prog:MAIN:OTHER]\n\ttype=3\n\tcmd=lord %f\n");
    EXPECT_EQ(Said(host::hostbase::CheckSynchronet(sbbs, Policy({}, {30, 29}))),
              (std::vector<std::string>{
                  "error " + (sbbs / "data" / "user" / "user.tab").string() + ": Synchronet's user base cannot be read here",
                  "warning " + xtrn + ": no external program's command runs tolvane (a script may), so none is checked",
              }));
}

}  // namespace
}  // namespace tolvane::testing
