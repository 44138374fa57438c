// Action hooks and the reading of TOLVANE.INI that `check` shares with the
// history: the pieces whose edges the end-to-end tests cannot reach quickly.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <string>

#include "cli_support.h"
#include "host/session/action_hooks.h"
#include "host/sysop_check/bbs_check.h"
#include "host/sysop_check/ini_reading.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvane::host::session::HookCall;
using tolvane::host::session::RunActionHook;

// Each test works in a temporary folder of its own. Most tests pass it to RunActionHook twice, as
// the hook folder and as the BBS directory; the permission test puts the hooks one level down, in
// actions.
class HookTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tolvane-hooks-XXXXXX").string();
        // mkdtemp writes the real name over the X's in place, so pattern is a string that can
        // change and dir_ is taken from it only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    void WriteHook(const std::string& name, const std::string& script) {
        std::ofstream(dir_ / name) << script;
        // This replaces the whole mode with 0700: the hook can be executed, and no group or other
        // write bit is left from the umask to get it refused.
        fs::permissions(dir_ / name, fs::perms::owner_all);
    }

    fs::path dir_;
    // The first field is the name of the file looked for in the hook folder, which is why the
    // tests write RATIO_DW.
    HookCall call_{"RATIO_DW", "Sam Sample", 3, 20, 19};
};

TEST_F(HookTest, AHookThatHangsIsKilledAtTheLimitWithWhatItStarted) {
    const fs::path pidFile = dir_ / "child.pid";
    // The script waits for its child, so the hook itself hangs as well. Without the wait the shell
    // would end at once and the limit would never be reached.
    WriteHook("RATIO_DW", "#!/bin/sh\nsleep 30 &\necho $! > " + pidFile.string() + "\nwait\n");
    const auto started = std::chrono::steady_clock::now();
    // Long enough for a shell on a loaded machine to start its child and
    // write its number before the limit ends it.
    const auto outcome = RunActionHook(dir_, dir_, call_, 2s);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->ran);
    EXPECT_FALSE(outcome->succeeded);
    EXPECT_EQ(outcome->text, "was killed at the time limit of 2 s");
    // 20 s lies between the limit of 2 s and the 30 s of the sleep, so waiting for the child to
    // end by itself fails here while a slow machine still passes.
    EXPECT_LT(took, 20s) << "the limit did not stop the wait";
    int child = 0;
    std::ifstream(pidFile) >> child;
    ASSERT_GT(child, 0);
    // The hook's own child went with it (it may linger as a zombie of init
    // for a moment, so give it that moment).
    const auto gone = [child] {
        // Signal 0 delivers nothing and only asks whether the process exists.
        if (::kill(child, 0) != 0) return true;
        std::ifstream status("/proc/" + std::to_string(child) + "/stat");
        std::string pid, command, state;
        // The line starts like "123 (sleep) S", so the third word is the state. A process that
        // ends between the two looks leaves nothing to read, which counts as gone too.
        return !(status >> pid >> command >> state) || state == "Z";
    };
    EXPECT_TRUE(tolvane::testing::WaitUntil(gone, "the sleep the hook started is gone"));
}

TEST_F(HookTest, OnlyAnExistingRegularFileWithAPlainNameIsAHook) {
    EXPECT_FALSE(RunActionHook(dir_, dir_, call_).has_value()) << "no file";
    fs::create_directory(dir_ / "RATIO_DW");
    EXPECT_FALSE(RunActionHook(dir_, dir_, call_).has_value()) << "a folder";
    for (const char* name : {"../RATIO_DW", "RATIO DW", "", "RATIO_DW/x"})
        EXPECT_FALSE(tolvane::host::session::IsHookName(name)) << name;
    EXPECT_TRUE(tolvane::host::session::IsHookName("RATIO_UP"));
}

TEST_F(HookTest, AProgramThatCannotBeStartedIsSaidSoAndNotRunThroughAShell) {
    // No "#!" line: a shell would run it, exec refuses it.
    WriteHook("RATIO_DW", "touch " + (dir_ / "ran").string() + "\n");
    const auto outcome = RunActionHook(dir_, dir_, call_);
    ASSERT_TRUE(outcome.has_value());
    // An outcome with ran false means that a hook is there but did not start; no hook at all gives
    // no outcome.
    EXPECT_FALSE(outcome->ran);
    EXPECT_EQ(outcome->text.rfind("could not be started: ", 0), 0u) << outcome->text;
    EXPECT_FALSE(fs::exists(dir_ / "ran"));
}

TEST_F(HookTest, AHookOthersCouldChangeIsNotRun) {
    const fs::path ran = dir_ / "ran";
    const struct {
        const char* name;
        fs::path changed;  // the file or folder made writable by others
    } cases[] = {{"the hook", dir_ / "actions" / "RATIO_DW"}, {"its folder", dir_ / "actions"}, {"the top", dir_}};
    fs::create_directory(dir_ / "actions");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteHook("actions/RATIO_DW", "#!/bin/sh\ntouch " + ran.string() + "\n");
        // One case at a time has the write bit. It is taken off again before the checks, so the
        // next case starts with its own path as the only writable one.
        fs::permissions(c.changed, fs::perms::others_write, fs::perm_options::add);
        const auto outcome = RunActionHook(dir_ / "actions", dir_, call_);
        fs::permissions(c.changed, fs::perms::others_write, fs::perm_options::remove);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_FALSE(outcome->ran);
        EXPECT_TRUE(outcome->executable);
        EXPECT_EQ(outcome->text, "was not run: " + c.changed.string() + " is writable by group or others (chmod go-w " +
                                     c.changed.string() + ")");
        EXPECT_FALSE(fs::exists(ran));
    }
    // Above the BBS directory is not its owner's to judge: /tmp is writable by all.
    const auto outcome = RunActionHook(dir_ / "actions", dir_, call_);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->succeeded) << outcome->text;
    // The same hook runs once the bits are off, so the three refusals came from the write bit
    // alone.
    EXPECT_TRUE(fs::exists(ran));
}

TEST(ClosestKeyTest, SuggestsTheLikelyKeyAndNothingForAnotherWord) {
    const struct {
        const char* written;
        const char* suggested;  // nullptr: none
    } cases[] = {
        {"SECURTY3", "SECURITY3"}, {"security1", "SECURITY1"}, {"FILERATIO", "FILERATIO1"},
        {"MSG_AREA", "MSGAREA"},   {"TEARLNE", "TEARLINE"},    {"PASSWORD", nullptr},
    };
    for (const auto& c : cases) {
        const auto suggestion = tolvane::host::sysop_check::ClosestKey(c.written);
        // The message reads *suggestion only when the check fails, and then there is a value to
        // read.
        if (c.suggested == nullptr) EXPECT_FALSE(suggestion.has_value()) << c.written << " -> " << *suggestion;
        else EXPECT_EQ(suggestion.value_or("(none)"), c.suggested) << c.written;
    }
}

TEST(IniReadingTest, ReadsEachKeyAsARunDoes) {
    const auto readings = tolvane::host::sysop_check::ReadAsRun(
        "security1 = 123456789\nSECURITY2=-1\nSECURITY2=7\nFILERATIO1 = -1\nMSGAREA = 4 ; area\nTEARLINE = " +
        std::string(70, 't') + "\n");
    const tolvane::host::sysop_check::RunSettings settings = tolvane::host::sysop_check::SettingsOf(readings);
    // The first five characters of 123456789 are kept, and the key is found although it is written
    // in lower case.
    EXPECT_EQ(settings.Security(1), 12345);
    EXPECT_EQ(settings.Security(2), -1) << "the first line of a key wins";
    EXPECT_EQ(settings.Security(3), 0);
    // -1 wraps round in sixteen unsigned bits: 65536 - 1 = 65535.
    EXPECT_EQ(settings.FileRatio(1), 65535u);
    EXPECT_EQ(settings.messageArea, 4);
    // Readings stand in a fixed order of keys, not in the order of the text: MSGAREA is on the
    // fifth line and at index 8. The number is read up to the blank, so "4 ; a" still gives 4.
    EXPECT_EQ(readings[8].kept, "4 ; a") << "MSGAREA's five characters";
    EXPECT_EQ(readings[9].kept, std::string(59, 't'));
    EXPECT_FALSE(readings[2].line.has_value());
}

}  // namespace
