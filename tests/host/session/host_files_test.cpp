// A dry run's files: written and removed in memory, read through to the disk.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/bbsdir/output_target.h"
#include "cli_support.h"
#include "host/session/host_files.h"
#include "host/session/host_session.h"
#include "host/session/trace.h"
#include "host/terminal/screen.h"

namespace {

namespace fs = std::filesystem;
using tolvane::host::session::DryRunFiles;
using namespace tolvane::testing;

// Gives a test its own fresh folder holding one file, "kept", with the text "on disk". The dry-run
// tests work on paths in that folder and then look at the real disk to prove that nothing there
// moved; the disk tests share it for their real writes.
class DryRunFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the string must be writable and holds the
        // folder's real name only after the call. The ASSERT keeps the test body from running with
        // an empty dir_.
        std::string pattern = (fs::temp_directory_path() / "tolvane-dryrun-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        WriteBytes(dir_ / "kept", "on disk");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const char* name) const { return (dir_ / name).string(); }

    // Everything on the disk, to show that nothing changed there.
    std::string DiskState() const {
        // Folders are listed too, marked "dir", so a stray empty folder changes the state just as
        // changed bytes do.
        std::string state;
        for (const auto& entry : fs::recursive_directory_iterator(dir_))
            state += entry.path().string() + "=" + (entry.is_regular_file() ? ReadBytes(entry.path()) : "dir") + "\n";
        return state;
    }

    // The bytes the files give for `name`, or the reason they give none.
    std::string Contents(tolvane::host::session::HostFiles& files, const char* name) const {
        const auto read = files.Read(Path(name), 100);
        // A failed read comes back as its reason in parentheses, so a comparison with expected
        // bytes fails and shows why.
        return read ? *read : "(" + read.Error().reason + ")";
    }

    fs::path dir_;
};

TEST_F(DryRunFilesTest, WritesStayInMemoryAndReadsSeeThem) {
    // Taken before the first call on the dry run, since the last check compares against it.
    const std::string before = DiskState();
    DryRunFiles files;
    const auto opened = files.OpenStream(Path("new"), "wb");
    ASSERT_TRUE(opened);
    std::FILE* out = *opened;
    EXPECT_TRUE(files.IsFile(Path("new"))) << "opening for writing makes the file, as on the disk";
    // Two separate writes, to show that they join into one text of 6 + 6 = 12 bytes.
    std::fputs("first ", out);
    std::fputs("second", out);
    EXPECT_TRUE(files.CloseStream(out));

    // "kept" already holds 7 bytes on the disk. Writing "note" must give "note" below and not
    // "noteisk", which is what overwriting only the first 4 bytes would leave.
    const auto created = files.CreateFile(Path("kept"), 0644);
    ASSERT_TRUE(created);
    const int handle = *created;
    ASSERT_EQ(::write(handle, "note", 4), 4);
    EXPECT_TRUE(files.CloseHandle(handle));

    EXPECT_EQ(Contents(files, "new"), "first second");
    EXPECT_EQ(Contents(files, "kept"), "note");
    const auto reading = files.OpenStream(Path("new"), "rb");
    ASSERT_TRUE(reading);
    std::FILE* in = *reading;
    // Filled with zeros, so the 12 bytes read below are followed by a terminator and can be taken
    // as a C string.
    char read[32] = {};
    EXPECT_EQ(std::fread(read, 1, sizeof read, in), 12u);
    EXPECT_TRUE(files.CloseStream(in));
    EXPECT_EQ(std::string(read), "first second");

    // Log lines are held apart from written files: Written() below counts "new" and "kept" but not
    // "log".
    EXPECT_TRUE(files.AppendLogLine(Path("log"), "a line\n"));
    EXPECT_EQ(files.LogLines(), std::vector<std::string>{"a line\n"});
    EXPECT_EQ(files.Written().size(), 2u);
    EXPECT_EQ(DiskState(), before);
}

TEST_F(DryRunFilesTest, RemovesInMemoryOnly) {
    const std::string before = DiskState();
    DryRunFiles files;
    // The removal only hides the disk's file from this run: later calls answer ENOENT, as if it
    // were gone, while the disk still has it.
    EXPECT_TRUE(files.Remove(Path("kept")));
    EXPECT_FALSE(files.IsFile(Path("kept")));
    EXPECT_EQ(files.Read(Path("kept"), 100).Error().systemError, ENOENT);
    EXPECT_EQ(files.OpenStream(Path("kept"), "rb").Error().systemError, ENOENT);
    EXPECT_EQ(files.Remove(Path("kept")).Error().systemError, ENOENT) << "gone already";
    // This name was never in memory or on the disk, and it fails with the same error as a file
    // removed earlier.
    EXPECT_EQ(files.Remove(Path("never")).Error().systemError, ENOENT);
    // Three removals were asked for and one succeeded; the two that failed are not recorded.
    EXPECT_EQ(files.Removed(), std::vector<std::string>{Path("kept")});

    // A file the run writes and then removes leaves no trace at all.
    const auto body = files.OpenStream(Path("body"), "wb");
    ASSERT_TRUE(body);
    EXPECT_TRUE(files.CloseStream(*body));
    EXPECT_TRUE(files.Remove(Path("body")));
    EXPECT_TRUE(files.Written().empty());
    // Still only "kept": "body" never existed on the disk, so removing it cancels the write and
    // adds no removal.
    EXPECT_EQ(files.Removed().size(), 1u);
    EXPECT_EQ(DiskState(), before);
}

TEST_F(DryRunFilesTest, WritesOnlyWhereTheDiskWould) {
    DryRunFiles files;
    // The folder "node" does not exist yet, so both ways of opening a file in it must fail as they
    // would on the disk.
    const std::string inMissingFolder = (dir_ / "node" / "MSGTMP").string();
    EXPECT_EQ(files.OpenStream(inMissingFolder, "wb").Error().systemError, ENOENT);
    EXPECT_EQ(files.CreateFile(inMissingFolder, 0644).Error().systemError, ENOENT);
    // "kept" exists and can be opened, so the mode "ab" alone is the cause of the refusal.
    EXPECT_FALSE(files.OpenStream(Path("kept"), "ab")) << "only the two binary modes";

    // The folder the host would have made for the run.
    files.AssumeDirectory((dir_ / "node").string() + "/");
    // The same path that failed above now opens. The folder was assumed with a trailing slash and
    // is looked up from a file's path, so both spellings must count as one folder.
    const auto out = files.OpenStream(inMissingFolder, "wb");
    ASSERT_TRUE(out);
    EXPECT_TRUE(files.CloseStream(*out));
    EXPECT_FALSE(fs::exists(dir_ / "node"));
}

}  // namespace

namespace {

// The disk's streams for writing start from an empty file whether the file is
// new, already empty or holds a longer text: a stale longer body must never
// leave its tail behind the new one.
TEST_F(DryRunFilesTest, DiskStreamsForWritingStartFromAnEmptyFile) {
    // These are the real disk's files, so the bytes are checked with ReadBytes and not through the
    // object that wrote them.
    tolvane::host::session::DiskFiles disk;
    WriteBytes(dir_ / "empty", "");
    // 29 bytes: if the stream did not empty the file first, "body" would leave "bodylder and much
    // longer body".
    WriteBytes(dir_ / "longer", "an older and much longer body");
    for (const char* name : {"new", "empty", "longer"}) {
        SCOPED_TRACE(name);
        const auto out = disk.OpenStream(Path(name), "wb");
        ASSERT_TRUE(out);
        ASSERT_GE(std::fputs("body", *out), 0);
        ASSERT_TRUE(disk.CloseStream(*out));
        EXPECT_EQ(ReadBytes(dir_ / name), "body");
    }
}

TEST_F(DryRunFilesTest, DiskLogLinesGoAfterWhatTheLogHolds) {
    tolvane::host::session::DiskFiles disk;
    // The first line also creates the log; the second must neither empty it nor replace the first.
    EXPECT_TRUE(disk.AppendLogLine(Path("new.log"), "first\n"));
    EXPECT_TRUE(disk.AppendLogLine(Path("new.log"), "second\n"));
    EXPECT_EQ(ReadBytes(dir_ / "new.log"), "first\nsecond\n");
    // The log file is created when needed, but its folder is not: the append fails.
    EXPECT_FALSE(disk.AppendLogLine(Path("missing/folder.log"), "lost\n"));
}

}  // namespace

namespace {

// The module's stream for a body that cannot be made: a dry run must give the
// reason the disk gives, whatever error an earlier call left behind.
TEST_F(DryRunFilesTest, AFailedOpenForWritingGivesTheDisksReason) {
    fs::create_directory(dir_ / "folder");
    WriteBytes(dir_ / "plain", "a file");
    struct Case {
        const char* path;
        int diskError;
    };
    // Each path fails for another reason: "folder" is itself a directory, "plain" is a file used
    // as a folder, and "none" does not exist.
    for (const Case& c : {Case{"folder", EISDIR}, Case{"plain/MSGTMP", ENOTDIR}, Case{"none/MSGTMP", ENOENT}}) {
        const std::string path = Path(c.path);
        const std::string expected = "could not write the whole message body to " + path + ": " + std::strerror(c.diskError);
        tolvane::host::session::DiskFiles disk;
        DryRunFiles dryRun;
        // The disk runs first against the same expected text, so it vouches for the expectation
        // that the dry run must then meet.
        for (tolvane::host::session::HostFiles* files : {static_cast<tolvane::host::session::HostFiles*>(&disk),
                                                     static_cast<tolvane::host::session::HostFiles*>(&dryRun)}) {
            SCOPED_TRACE(std::string(c.path) + (files == &disk ? " on the disk" : " in a dry run"));
            tolvane::host::terminal::Screen screen(tolvane::host::terminal::ScreenMode::kPlain, [](std::string_view) {});
            tolvane::host::session::TraceWriter trace;
            // A new session for each try, so the fault read below can only come from this one
            // open.
            tolvane::host::session::HostSession session({}, screen, trace, *files);
            const TolvaneServices& services = session.Services();
            // None of the three cases expects ERANGE, so a reason taken from a stale errno would
            // show in the fault's text.
            errno = ERANGE;  // left by some earlier call
            // The module's side sees only a null stream; the reason is kept in the session's
            // fault.
            EXPECT_EQ(services.open_file(services.context, path.c_str(), "wb"), nullptr);
            ASSERT_TRUE(session.Fault().has_value());
            EXPECT_EQ(*session.Fault(), expected);
            EXPECT_EQ(files->CreateFile(path, 0644).Error().systemError, c.diskError) << "a descriptor fails alike";
        }
    }
    EXPECT_FALSE(fs::exists(dir_ / "none"));
}

TEST_F(DryRunFilesTest, AnOutputIsNotCreatedThroughALinkPlantedAfterItWasJudged) {
    const tolvane::host::bbsdir::BbsLayout layout = tolvane::host::bbsdir::LayoutOf((dir_ / "bbs").string());
    fs::create_directories(layout.PexDir());
    fs::create_directories(dir_ / "out");
    const std::string target = (dir_ / "out" / "trace.jsonl").string();
    // With a plain folder the target is accepted, so the refusals below are due to the links
    // alone.
    ASSERT_TRUE(tolvane::host::bbsdir::CheckOutputTarget(target, layout, 1, "--trace"));
    const struct {
        const char* name;
        fs::path planted;  // a link made where the target was judged
        fs::path points;
    } cases[] = {
        {"the file", target, layout.IniFile()},
        {"its folder", dir_ / "out", layout.PexDir()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes room for the link. In the first case nothing is there yet, which remove_all
        // accepts; in the second the whole folder goes.
        fs::remove_all(c.planted);
        fs::create_symlink(c.points, c.planted);
        const tolvane::host::HostResult<int> created = tolvane::host::bbsdir::CreateOutputFile(target, layout, 1);
        EXPECT_FALSE(created) << "created through a link planted meanwhile";
        if (created) ::close(*created);
        // A refusal is not enough: nothing may have been made at the link's far end either. The
        // first case would leave the settings file, the second a trace in the other folder.
        EXPECT_FALSE(fs::exists(layout.IniFile()));
        EXPECT_FALSE(fs::exists(layout.PexDir() / "trace.jsonl"));
        // Removes the link itself, not what it points to, then puts the plain folder back for the
        // next round.
        fs::remove(c.planted);
        fs::create_directories(dir_ / "out");
    }
    // The same arguments succeed once the links are gone.
    const tolvane::host::HostResult<int> created = tolvane::host::bbsdir::CreateOutputFile(target, layout, 1);
    ASSERT_TRUE(created) << created.Error().reason;
    ::close(*created);
    EXPECT_TRUE(fs::is_regular_file(target));
}

}  // namespace
