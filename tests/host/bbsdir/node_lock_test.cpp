// The caller's lock file: the node its holder writes there for a run that
// waits in vain, and a file that holds it already left as it is.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "cli_support.h"
#include "host/bbsdir/node_lock.h"

namespace {

namespace fs = std::filesystem;
using tolvane::host::bbsdir::CallerLock;
using namespace tolvane::testing;

std::string ShownAsGiven() { return "Sam Sample"; }

class CallerLockFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tolvane-callerlock-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        callers_ = fs::path(pattern) / "callers";
        ASSERT_TRUE(CallerLock::Take(callers_, "Sam Sample", 1, std::chrono::milliseconds(0), ShownAsGiven));
        ASSERT_EQ(std::distance(fs::directory_iterator(callers_), fs::directory_iterator()), 1);
        file_ = fs::directory_iterator(callers_)->path();
    }
    void TearDown() override { fs::remove_all(callers_.parent_path()); }

    fs::path callers_;
    fs::path file_;
};

TEST_F(CallerLockFileTest, HolderWritesItsNodeAsTheOnlyText) {
    const struct {
        const char* held;
        std::uint16_t node;
        const char* written;
    } cases[] = {
        {"", 7, "7"},           // a lock file just made
        {"3", 4, "4"},          // as many digits
        {"9", 10, "10"},        // more digits
        {"12345", 2, "2"},      // fewer digits: nothing of the old node is left
        {"junk text", 65535, "65535"},
    };
    for (const auto& c : cases) {
        WriteBytes(file_, c.held);
        const auto lock = CallerLock::Take(callers_, "sam sample", c.node, std::chrono::milliseconds(0), ShownAsGiven);
        ASSERT_TRUE(lock) << lock.Error().reason;
        EXPECT_EQ(ReadBytes(file_), c.written) << "held " << c.held;
    }
}

TEST_F(CallerLockFileTest, FileThatHoldsTheNodeAlreadyIsNotWritten) {
    WriteBytes(file_, "5");
    // A time long past, which a truncation or a write would replace with now.
    const timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file_.c_str(), past, 0), 0);
    const auto lock = CallerLock::Take(callers_, "SAM SAMPLE", 5, std::chrono::milliseconds(0), ShownAsGiven);
    ASSERT_TRUE(lock) << lock.Error().reason;
    EXPECT_EQ(ReadBytes(file_), "5");
    struct stat status {};
    ASSERT_EQ(::stat(file_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, 1'000'000'000) << "the lock file was truncated or written";
}

}  // namespace
