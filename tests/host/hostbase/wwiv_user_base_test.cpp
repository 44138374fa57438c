// WWIV's user base on a user.lst the real WWIV wrote (user 1 SYSOP at SL
// 255, user 2 TESTER, "Test Caller", at SL 30 with 1 file and 100 Kbytes
// up, 10 files and 2000 Kbytes down): the figures read, the one SL byte
// written, a file another process keeps locked, a record that changed under
// the door and a key that is not the caller's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "cli_support.h"
#include "host/hostbase/wwiv_user_base.h"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using host::hostbase::LevelChange;
using host::hostbase::WwivOptions;
using host::hostbase::WwivUserBase;
using Layout = host::hostbase::WwivRecordLayout;

// The user number is also the record's index in user.lst, so the tests find this caller's bytes at
// kTester * kRecordBytes.
constexpr std::int64_t kTester = 2;
const fs::path kFixture = fs::path(TOLVANE_HOSTBASE_DATA) / "user.lst";

// Works on a copy of the fixture and keeps its bytes in original_, so a test can compare the whole
// file and notice a write anywhere in it.
class WwivUserBaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With an empty path the "data" folder below would be made in the current directory
        // instead, so the test stops here.
        ASSERT_FALSE(folder_.Path().empty());
        fs::create_directories(folder_.Path() / "data");
        fs::copy_file(kFixture, UserFile());
        original_ = ReadBytes(UserFile());
        // Three records: the unused record 0, then users 1 and 2. The offsets and the "no such
        // user" case in the tests rest on this.
        ASSERT_EQ(original_.size(), 3 * Layout::kRecordBytes);
    }

    fs::path UserFile() const { return folder_.Path() / "data" / "user.lst"; }

    std::unique_ptr<WwivUserBase> Open(std::chrono::milliseconds lockWait = std::chrono::milliseconds(3000)) {
        host::HostResult<std::unique_ptr<WwivUserBase>> opened = WwivUserBase::Open(folder_.Path(), WwivOptions{lockWait});
        // A failed open is reported here with its reason and handed on as null; the callers assert
        // on the pointer before they use it.
        EXPECT_TRUE(opened) << (opened ? "" : opened.Error().reason);
        return opened ? std::move(*opened) : nullptr;
    }

    // Another process's hold of user.lst: flock locks belong to an open
    // file, so a second open in this process contends as another would.
    class OutsideLock {
    public:
        explicit OutsideLock(const fs::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
            EXPECT_GE(fd_, 0);
            // LOCK_NB makes a lock that is already held fail the test at once instead of hanging
            // it.
            EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
        }
        // Closing the file gives the lock back, so a test holds it for just as long as the
        // object's scope lasts.
        ~OutsideLock() { ::close(fd_); }

    private:
        int fd_;
    };

    TemporaryFolder folder_{"wwiv-user-base"};
    std::string original_;
};

// The key picks the record and the name has to match it, by either the handle or the real name.
// User 1 shows that figures of zero are read as such and are no failure.
TEST_F(WwivUserBaseTest, ReadsTheFiguresOfTheRecordTheKeyNames) {
    const std::unique_ptr<WwivUserBase> base = Open();
    ASSERT_TRUE(base);
    const struct {
        std::int64_t key;
        const char* name;
        std::int64_t level, up, down, kbUp, kbDown;
    } cases[] = {
        {kTester, "TESTER", 30, 1, 10, 100, 2000},
        {kTester, "tester", 30, 1, 10, 100, 2000},       // letters without case
        {kTester, "Test Caller", 30, 1, 10, 100, 2000},  // the real name, as --name real gives it
        {1, "Sysop", 255, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host::HostResult<host::hostbase::HostCallerFigures> figures = base->ReadCaller(c.key, c.name);
        ASSERT_TRUE(figures) << figures.Error().reason;
        EXPECT_EQ(figures->level, c.level);
        EXPECT_EQ(figures->numUploads, c.up);
        EXPECT_EQ(figures->numDownloads, c.down);
        EXPECT_EQ(figures->kbUploaded, c.kbUp);
        EXPECT_EQ(figures->kbDownloaded, c.kbDown);
        EXPECT_EQ(figures->source, "WWIV " + UserFile().string() + ", user " + std::to_string(c.key));
    }
    // Reading must leave each byte of the file as it was.
    EXPECT_EQ(ReadBytes(UserFile()), original_);
}

TEST_F(WwivUserBaseTest, RefusesAKeyThatIsNotTheCallerNamed) {
    std::string deleted = original_;
    // One record length in is user 1. The deleted mark is one flag in its byte, so it is or-ed in
    // and the other bits stay.
    deleted[Layout::kRecordBytes + Layout::kInactive] |= static_cast<char>(Layout::kDeleted);
    std::string emptied = original_;
    // Blanks the name and nothing else: a record without a name counts as empty, whatever the rest
    // of it holds.
    std::fill_n(emptied.begin() + Layout::kRecordBytes, Layout::kNameBytes, '\0');
    const struct {
        const char* what;
        std::int64_t key;
        const char* name;
        std::string refusal;
        const std::string* file = nullptr;  // in place of the fixture
    } cases[] = {
        {"another caller's number", 1, "TESTER",
         ", user 1 is \"SYSOP\" (\"Host Operator\"), not \"TESTER\" as the drop files name the caller"},
        {"a name alone", kTester, "TESTER2", ", user 2 is \"TESTER\" (\"Test Caller\"), not \"TESTER2\""},
        {"past the last record", 3, "TESTER", ", user 3: there is no such user (the file holds 3 records)"},
        {"record 0, which WWIV leaves unused", 0, "TESTER", ", user 0: WWIV numbers its users from 1"},
        {"a negative number", -1, "TESTER", ", user -1: WWIV numbers its users from 1"},
        {"a deleted user", 1, "SYSOP", ", user 1 is deleted", &deleted},
        {"an empty record", 1, "SYSOP", ", user 1 is empty", &emptied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is put in place before the open, and anew for each case, so no case sees the
        // changed copy of another.
        WriteBytes(UserFile(), c.file ? *c.file : original_);
        const std::unique_ptr<WwivUserBase> base = Open();
        ASSERT_TRUE(base);
        host::HostResult<host::hostbase::HostCallerFigures> figures = base->ReadCaller(c.key, c.name);
        ASSERT_FALSE(figures);
        EXPECT_NE(figures.Error().reason.find(c.refusal), std::string::npos) << figures.Error().reason;
        // The refusal has to fit on one line.
        EXPECT_EQ(figures.Error().reason.find('\n'), std::string::npos);
        // Nothing was read that a change could be written over.
        EXPECT_FALSE(base->ApplyChange(c.key, LevelChange{30, 29, 0}));
    }
    WriteBytes(UserFile(), original_);
}

TEST_F(WwivUserBaseTest, WritesTheSlByteOfTheCallersRecordAndNothingElse) {
    const std::unique_ptr<WwivUserBase> base = Open();
    ASSERT_TRUE(base);
    // ApplyChange needs this first: it compares the record on disk with the one read here, and
    // without a read it refuses.
    ASSERT_TRUE(base->ReadCaller(kTester, "TESTER"));
    // The change is given as old level, new level and minutes added. It yields two lines, one for
    // the SL written and one saying that the 17 minutes are not applied.
    host::HostResult<std::vector<std::string>> lines = base->ApplyChange(kTester, LevelChange{30, 29, 17});
    ASSERT_TRUE(lines) << lines.Error().reason;
    ASSERT_EQ(lines->size(), 2u);
    EXPECT_EQ((*lines)[0], "WWIV " + UserFile().string() + ", user 2: SL 30 -> 29 written");
    EXPECT_NE((*lines)[1].find("the 17 minutes the change adds are not applied in WWIV"), std::string::npos);

    std::string expected = original_;
    // The expected file is the original with one byte replaced: two records in, at the SL's
    // offset. Comparing whole files shows that nothing else moved.
    expected[kTester * Layout::kRecordBytes + Layout::kSl] = 29;
    EXPECT_EQ(ReadBytes(UserFile()), expected);

    // The door's own write is no change under it: a raise back goes too.
    ASSERT_TRUE(base->ApplyChange(kTester, LevelChange{29, 30, 0}));
    EXPECT_EQ(ReadBytes(UserFile()), original_);
    // A second object reads the level from the disk, so the first one's memory of the record
    // cannot hide a write that never arrived.
    const std::unique_ptr<WwivUserBase> again = Open();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ReadCaller(kTester, "TESTER")->level, 30);
}

TEST_F(WwivUserBaseTest, AChangeOfMinutesAloneWritesNothing) {
    const std::unique_ptr<WwivUserBase> base = Open();
    ASSERT_TRUE(base);
    ASSERT_TRUE(base->ReadCaller(kTester, "TESTER"));
    // The level stays at 30, so there is no SL to write and no line about one; what remains is the
    // line about the minutes.
    host::HostResult<std::vector<std::string>> lines = base->ApplyChange(kTester, LevelChange{30, 30, 5});
    ASSERT_TRUE(lines) << lines.Error().reason;
    ASSERT_EQ(lines->size(), 1u);
    EXPECT_NE(lines->front().find("the 5 minutes"), std::string::npos);
    EXPECT_EQ(ReadBytes(UserFile()), original_);
}

TEST_F(WwivUserBaseTest, AFileLockedByAnotherProcessIsWaitedForABoundedTimeThenRefusedInOneLine) {
    // Opened before the outside lock is taken, so the waits tested are those of ReadCaller and
    // ApplyChange, not of Open.
    const std::unique_ptr<WwivUserBase> base = Open(std::chrono::milliseconds(50));
    ASSERT_TRUE(base);
    {
        OutsideLock lock(UserFile());
        host::HostResult<host::hostbase::HostCallerFigures> figures = base->ReadCaller(kTester, "TESTER");
        ASSERT_FALSE(figures);
        EXPECT_EQ(figures.Error().kind, host::FailureKind::kBusy);
        EXPECT_EQ(figures.Error().reason, "WWIV's user base " + UserFile().string() +
                                              " is locked by another process for more than 50 ms; is a WWIV tool "
                                              "holding it? Try again");
    }
    // The refused read leaves the object usable. This second one supplies the record that both
    // changes below are checked against.
    ASSERT_TRUE(base->ReadCaller(kTester, "TESTER"));
    {
        OutsideLock lock(UserFile());
        host::HostResult<std::vector<std::string>> lines = base->ApplyChange(kTester, LevelChange{30, 29, 0});
        ASSERT_FALSE(lines);
        // Being locked out is kBusy, apart from the other failures, so a caller can tell that
        // trying again may help. The record already read is kept, and the later change needs no
        // new read.
        EXPECT_EQ(lines.Error().kind, host::FailureKind::kBusy);
    }
    EXPECT_EQ(ReadBytes(UserFile()), original_);
    // Once the lock is given back the change goes through.
    EXPECT_TRUE(base->ApplyChange(kTester, LevelChange{30, 29, 0}));
}

// The whole record is compared, not just the figures the door uses: the third case alters byte
// 100, which is none of them, and the write is still refused. Otherwise a change made by another
// node could go unnoticed.
TEST_F(WwivUserBaseTest, ARecordThatChangedUnderTheDoorIsNotWritten) {
    const struct {
        const char* what;
        std::size_t offset;  // within the caller's record
        char value;
    } cases[] = {
        {"the SL", Layout::kSl, 40},
        {"the Kbytes downloaded", Layout::kDk, 1},
        {"a byte the door does not read", 100, 'x'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(UserFile(), original_);
        // A new object for each case, so that the record it remembers is the original and not one
        // from the case before.
        const std::unique_ptr<WwivUserBase> base = Open();
        ASSERT_TRUE(base);
        ASSERT_TRUE(base->ReadCaller(kTester, "TESTER"));
        std::string changed = original_;
        changed[kTester * Layout::kRecordBytes + c.offset] = c.value;
        // Has to come after ReadCaller, or the altered record would be the one remembered and no
        // change would be seen.
        WriteBytes(UserFile(), changed);

        host::HostResult<std::vector<std::string>> lines = base->ApplyChange(kTester, LevelChange{30, 29, 0});
        ASSERT_FALSE(lines);
        EXPECT_EQ(lines.Error().reason, "WWIV " + UserFile().string() +
                                            ", user 2 changed while the door ran (another node or a sysop's tool): SL "
                                            "29 not written");
        // The other writer's version stays on disk exactly as it was left.
        EXPECT_EQ(ReadBytes(UserFile()), changed);
    }
}

TEST_F(WwivUserBaseTest, ALevelBeyondWhatAnSlHoldsIsNotWritten) {
    const std::unique_ptr<WwivUserBase> base = Open();
    ASSERT_TRUE(base);
    ASSERT_TRUE(base->ReadCaller(kTester, "TESTER"));
    // An SL is a single byte, and 300 cut down to one would be 44, a valid but wrong level. The
    // change is therefore refused before anything is written.
    host::HostResult<std::vector<std::string>> lines = base->ApplyChange(kTester, LevelChange{30, 300, 0});
    ASSERT_FALSE(lines);
    EXPECT_NE(lines.Error().reason.find("SL 300 not written: WWIV's SL is 0 to 255"), std::string::npos);
    EXPECT_EQ(ReadBytes(UserFile()), original_);
}

TEST_F(WwivUserBaseTest, AnInstallationWithoutAUserFileIsRefusedAtOpen) {
    fs::remove(UserFile());
    // Opened with the default options. The missing file is reported here and not at the first
    // ReadCaller, so a door learns of it before it asks for a caller.
    host::HostResult<std::unique_ptr<WwivUserBase>> opened = WwivUserBase::Open(folder_.Path());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.Error().kind, host::FailureKind::kNotFound);
    EXPECT_NE(opened.Error().reason.find("WWIV's user base " + UserFile().string() + " cannot be read"),
              std::string::npos);
}

}  // namespace
}  // namespace tolvane::testing
