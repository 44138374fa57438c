// A dry run's files: written and removed in memory, read through to the disk.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "cli_support.h"
#include "services/host_files.h"

namespace {

namespace fs = std::filesystem;
using tolvane::services::DryRunFiles;
using namespace tolvane::testing;

class DryRunFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the pattern is a writable string
        // and dir_ is taken from it only after the call.
        std::string pattern = (fs::temp_directory_path() / "tolvane-dryrun-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        WriteBytes(dir_ / "kept", "on disk");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const char* name) const { return (dir_ / name).string(); }

    // Everything on the disk, to show that nothing changed there.
    std::string DiskState() const {
        // Each entry adds its path and its bytes, or "dir" for a folder, so a file that is added,
        // removed or rewritten changes the string, and so does an empty folder that appears.
        std::string state;
        for (const auto& entry : fs::recursive_directory_iterator(dir_))
            state += entry.path().string() + "=" + (entry.is_regular_file() ? ReadBytes(entry.path()) : "dir") + "\n";
        return state;
    }

    fs::path dir_;
};

TEST_F(DryRunFilesTest, WritesStayInMemoryAndReadsSeeThem) {
    const std::string before = DiskState();
    DryRunFiles files;
    std::FILE* out = files.OpenStream(Path("new"), "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(files.IsFile(Path("new"))) << "opening for writing makes the file, as on the disk";
    std::fputs("first ", out);
    std::fputs("second", out);
    EXPECT_EQ(files.CloseStream(out), 0);

    const int handle = files.CreateFile(Path("kept"), 0644);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(::write(handle, "note", 4), 4);
    EXPECT_EQ(files.CloseHandle(handle), 0);

    EXPECT_EQ(files.ReadWhole(Path("new")), "first second");
    EXPECT_EQ(files.ReadWhole(Path("kept")), "note");
    std::FILE* in = files.OpenStream(Path("new"), "rb");
    ASSERT_NE(in, nullptr);
    char read[32] = {};
    EXPECT_EQ(std::fread(read, 1, sizeof read, in), 12u);
    EXPECT_EQ(files.CloseStream(in), 0);
    EXPECT_EQ(std::string(read), "first second");

    EXPECT_TRUE(files.AppendLogLine(Path("log"), "a line\n"));
    EXPECT_EQ(files.LogLines(), std::vector<std::string>{"a line\n"});
    EXPECT_EQ(files.Written().size(), 2u);
    EXPECT_EQ(DiskState(), before);
}

TEST_F(DryRunFilesTest, RemovesInMemoryOnly) {
    const std::string before = DiskState();
    DryRunFiles files;
    EXPECT_EQ(files.RemoveFile(Path("kept")), 0);
    EXPECT_FALSE(files.IsFile(Path("kept")));
    EXPECT_EQ(files.ReadWhole(Path("kept")), std::nullopt);
    EXPECT_EQ(files.OpenStream(Path("kept"), "rb"), nullptr);
    EXPECT_EQ(files.RemoveFile(Path("kept")), -1) << "gone already";
    EXPECT_EQ(files.RemoveFile(Path("never")), -1);
    EXPECT_EQ(files.Removed(), std::vector<std::string>{Path("kept")});

    // A file the run writes and then removes leaves no trace at all.
    std::FILE* body = files.OpenStream(Path("body"), "wb");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(files.CloseStream(body), 0);
    EXPECT_EQ(files.RemoveFile(Path("body")), 0);
    EXPECT_TRUE(files.Written().empty());
    EXPECT_EQ(files.Removed().size(), 1u);
    EXPECT_EQ(DiskState(), before);
}

TEST_F(DryRunFilesTest, WritesOnlyWhereTheDiskWould) {
    DryRunFiles files;
    const std::string inMissingFolder = (dir_ / "node" / "MSGTMP").string();
    EXPECT_EQ(files.OpenStream(inMissingFolder, "wb"), nullptr);
    EXPECT_EQ(files.CreateFile(inMissingFolder, 0644), -1);
    EXPECT_EQ(files.OpenStream(Path("kept"), "ab"), nullptr) << "only the two binary modes";

    // The folder the host would have made for the run.
    files.AssumeDirectory((dir_ / "node").string() + "/");
    std::FILE* out = files.OpenStream(inMissingFolder, "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(files.CloseStream(out), 0);
    EXPECT_FALSE(fs::exists(dir_ / "node"));
}

}  // namespace

namespace {

// The disk's streams for writing start from an empty file whether the file is
// new, already empty or holds a longer text: a stale longer body must never
// leave its tail behind the new one.
TEST_F(DryRunFilesTest, DiskStreamsForWritingStartFromAnEmptyFile) {
    tolvane::services::DiskFiles disk;
    WriteBytes(dir_ / "empty", "");
    WriteBytes(dir_ / "longer", "an older and much longer body");
    for (const char* name : {"new", "empty", "longer"}) {
        SCOPED_TRACE(name);
        std::FILE* out = disk.OpenStream(Path(name), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_GE(std::fputs("body", out), 0);
        ASSERT_EQ(disk.CloseStream(out), 0);
        EXPECT_EQ(ReadBytes(dir_ / name), "body");
    }
}

}  // namespace
