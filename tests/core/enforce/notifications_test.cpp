/*
 * Follows a ratio message from its template to the posted mail. CopyMessageTemplate copies the
 * template to the body file, and the two Notify functions run that copy, append the trailer and
 * post the result. The copy tests compare the body's bytes and the order in which files and buffer
 * are taken and given back, with switches on the host that make single steps fail. The notify
 * tests read what the host has posted, also where no template was there to copy.
 */
#include "core/enforce/notifications.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_host.h"
#include "test_records.h"

namespace tolvane {
namespace {

using testing::Call;
using testing::MemoryHost;
using testing::TestRecords;

// Every byte value, over and over, `size` bytes long: zero bytes, 0x1A and
// bare line feeds included.
std::string EveryByte(std::size_t size) {
    std::string bytes(size, '\0');
    // 13 shares no factor with 256, so 256 bytes in a row hold each value once; index 2 already
    // gives 26, the 0x1A.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13 % 256);
    return bytes;
}

// The calls that open, close and remove files or take and give back the copy
// buffer, in order: what each path through the copy leaves open depends on it.
std::vector<Call> FileOps(const MemoryHost& host) {
    std::vector<Call> ops;
    for (const Call& call : host.Calls()) {
        if (call.op == "OpenFile" || call.op == "CloseFile" || call.op == "DeleteFile" ||
            call.op == "Allocate" || call.op == "Release")
            ops.push_back(call);
    }
    return ops;
}

class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override { host.msgTmpDir = records.msgTmpDir; }

    CopyResult Copy(const char* name) { return CopyMessageTemplate(host, records.Data(), name); }

    void ExpectNothingLeftOpen() {
        EXPECT_EQ(host.OpenStreamCount(), 0u);
        EXPECT_EQ(host.OutstandingBlocks(), 0u);
        EXPECT_EQ(host.Misuses(), std::vector<std::string>{});
    }

    MemoryHost host;
    TestRecords records{{"JOHN DOE", 20, 0, 0, 0, 0}, {{20, 60, 100, 20}}};
};

TEST_F(NotificationTest, WritesThatFailNeitherStopNorBreakTheCopy) {
    // The count written is not examined: on a full disk the copy still
    // reads the whole template, then closes and releases all it took, and
    // what became of the body is for the host to judge.
    host.PutFile(records.TemplatePath("ratio.dwn"), EveryByte(9000));
    host.failWrite = true;
    EXPECT_EQ(Copy("ratio.dwn"), CopyResult::kCopied);
    // 9000 bytes come as 4096, 4096 and 808; the short block doesn't end the loop, the fourth
    // read, which brings nothing, does.
    EXPECT_EQ(host.CountOf("ReadFile"), 4u) << "three blocks and the end";
    EXPECT_EQ(host.CountOf("WriteFile"), 3u);
    // Three writes were called but none is listed, as this list holds just those that succeeded.
    EXPECT_TRUE(host.WriteFileSizes().empty());
    EXPECT_EQ(host.FileBytes(records.BodyPath()), "");
    ExpectNothingLeftOpen();
    EXPECT_EQ(host.CountOf("CloseFile"), 2u);
}

TEST_F(NotificationTest, CopiesTheTemplateByteForByteInBlocksOf4096) {
    struct SizeCase {
        std::size_t size;
        std::vector<std::size_t> writes;
    };
    // 4096 fills one block exactly and must not bring an empty second write; 4097 leaves a single
    // byte for it.
    for (const SizeCase& c : {SizeCase{0, {}}, SizeCase{10, {10}}, SizeCase{4096, {4096}},
                              SizeCase{4097, {4096, 1}}, SizeCase{9000, {4096, 4096, 808}}}) {
        SCOPED_TRACE(c.size);
        host.ClearRecord();
        // Longer than the sizes 0 and 10, so bytes left over from it would show in those cases.
        host.PutFile(records.BodyPath(), "an older, longer body that must not survive the copy");
        host.PutFile(records.TemplatePath("ratio.up"), EveryByte(c.size));
        EXPECT_EQ(Copy("ratio.up"), CopyResult::kCopied);
        EXPECT_EQ(host.FileBytes(records.BodyPath()), EveryByte(c.size));
        // A template of 0 bytes leaves an empty body in place, unlike a failed allocation, after
        // which the body is removed.
        EXPECT_TRUE(host.HasFile(records.BodyPath()));
        EXPECT_EQ(host.WriteFileSizes(), c.writes);
        EXPECT_EQ(host.CallsTo("Allocate"), (std::vector<Call>{{"Allocate", {"4096", "1"}}}));
        // The buffer is released before the files are closed, and the template is closed before
        // the body. When the allocation fails the two closes come the other way round.
        EXPECT_EQ(FileOps(host), (std::vector<Call>{
                                     {"OpenFile", {records.TemplatePath("ratio.up"), "rb"}},
                                     {"OpenFile", {records.BodyPath(), "wb"}},
                                     {"Allocate", {"4096", "1"}},
                                     {"Release", {}},
                                     {"CloseFile", {records.TemplatePath("ratio.up")}},
                                     {"CloseFile", {records.BodyPath()}},
                                 }));
        ExpectNothingLeftOpen();
    }
}

TEST_F(NotificationTest, LeavesTheStateOfEachFailure) {
    struct FailureCase {
        const char* label;
        // `failWrite` stands here for a body that can't be opened; it is set as
        // failOpenForWriting, not as the host's own failWrite.
        bool templatePresent, failRead, failWrite, failAllocate;
        CopyResult result;
        std::size_t opens;  // OpenFile calls: the template, then the body
        bool bodyRemoved;   // otherwise the old body is left as it was
        std::vector<Call> fileOps;
    };
    const std::string tmpl = records.TemplatePath("ratio.dwn");
    const std::string body = records.BodyPath();
    const std::vector<Call> openTemplate = {{"OpenFile", {tmpl, "rb"}}};
    // The template is opened first, so when that fails the old body hasn't been touched. Opening
    // the body with "wb" empties it, so a copy that then gets no buffer removes the file rather
    // than leave an empty one.
    const FailureCase cases[] = {
        {"template missing", false, false, false, false, CopyResult::kTemplateUnreadable, 1, false,
         openTemplate},
        {"template unreadable", true, true, false, false, CopyResult::kTemplateUnreadable, 1, false,
         openTemplate},
        {"body unwritable", true, false, true, false, CopyResult::kBodyUnwritable, 2, false,
         {{"OpenFile", {tmpl, "rb"}}, {"OpenFile", {body, "wb"}}, {"CloseFile", {tmpl}}}},
        // Both files are closed before the emptied body is removed.
        {"no memory", true, false, false, true, CopyResult::kNoMemory, 2, true,
         {{"OpenFile", {tmpl, "rb"}},
          {"OpenFile", {body, "wb"}},
          {"Allocate", {"4096", "1"}},
          {"CloseFile", {body}},
          {"CloseFile", {tmpl}},
          {"DeleteFile", {body}}}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.label);
        MemoryHost fresh;
        fresh.failOpenForReading = c.failRead;
        fresh.failOpenForWriting = c.failWrite;
        fresh.failAllocate = c.failAllocate;
        fresh.PutFile(records.BodyPath(), "old body");
        if (c.templatePresent) fresh.PutFile(records.TemplatePath("ratio.dwn"), "template");

        EXPECT_EQ(CopyMessageTemplate(fresh, records.Data(), "ratio.dwn"), c.result);
        EXPECT_EQ(fresh.CountOf("OpenFile"), c.opens);
        EXPECT_EQ(fresh.HasFile(records.BodyPath()), !c.bodyRemoved);
        if (!c.bodyRemoved) {
            EXPECT_EQ(fresh.FileBytes(records.BodyPath()), "old body");
        }
        const std::vector<Call> removal = {{"DeleteFile", {records.BodyPath()}}};
        EXPECT_EQ(fresh.CallsTo("DeleteFile"), c.bodyRemoved ? removal : std::vector<Call>{});
        EXPECT_EQ(FileOps(fresh), c.fileOps);
        EXPECT_EQ(fresh.WriteFileSizes(), std::vector<std::size_t>{});
        EXPECT_EQ(fresh.OpenStreamCount(), 0u);
        EXPECT_EQ(fresh.OutstandingBlocks(), 0u);
        EXPECT_EQ(fresh.Misuses(), std::vector<std::string>{});
    }
}

TEST_F(NotificationTest, PostsEachDirectionWithItsTemplateSubjectAndTrailer) {
    struct Direction {
        void (*notify)(HostServices&, const HostData&, const RatioSettings&);
        const char* templateName;
        const char* subject;
    };
    for (const Direction& d : {Direction{NotifyRatioRestored, "ratio.up", "You restored your Ratio"},
                               Direction{NotifyRatioExceeded, "ratio.dwn", "You exceeded your Ratio"}}) {
        SCOPED_TRACE(d.templateName);
        MemoryHost fresh;
        fresh.msgTmpDir = records.msgTmpDir;
        // Both templates are there for both directions, with different texts, so a mixed-up name
        // would show in the body. The 0x1A at the end of the second must arrive as an ordinary
        // byte.
        fresh.PutFile(records.TemplatePath("ratio.up"), "Well done.\r\n");
        fresh.PutFile(records.TemplatePath("ratio.dwn"), "Too many downloads.\n\x1A");
        RatioSettings settings;
        // 513 is 2 * 256 + 1, so an area cut down to one byte would arrive as 1.
        settings.MSGAREA = 513;
        settings.MessageTrailer = "\r\n\r\n \xC4\xC4\xC4 BBS \xC4\xC4\xC4";

        d.notify(fresh, records.Data(), settings);

        ASSERT_EQ(fresh.Posted().size(), 1u);
        const auto& posted = fresh.Posted()[0];
        EXPECT_EQ(posted.sender, "TOLVANE");
        EXPECT_EQ(posted.recipient, "JOHN DOE");
        EXPECT_EQ(posted.subject, d.subject);
        EXPECT_EQ(posted.area, 513);
        EXPECT_EQ(posted.flags, 1);
        EXPECT_EQ(posted.body,
                  fresh.FileBytes(records.TemplatePath(d.templateName)) + settings.MessageTrailer);
        // The two opens are the copy's template and body; the trailer is appended after them and
        // before the post, which has to find the message complete.
        EXPECT_EQ(fresh.Ops({"OpenFile", "AppendMessageText", "PostMessage"}),
                  (std::vector<std::string>{"OpenFile", "OpenFile", "AppendMessageText",
                                            "PostMessage"}));
    }
}

TEST_F(NotificationTest, PostsWithTheTrailerWhenTheTemplateIsMissing) {
    RatioSettings settings;
    settings.MessageTrailer = "\r\n\r\n \xC4\xC4\xC4 BBS \xC4\xC4\xC4";
    // No template was put on the host, so the copy ends before it opens a body. Its result doesn't
    // stop the notification: the trailer becomes the whole text.
    NotifyRatioExceeded(host, records.Data(), settings);
    EXPECT_FALSE(host.HasFile(records.BodyPath()));
    ASSERT_EQ(host.Posted().size(), 1u);
    EXPECT_EQ(host.Posted()[0].body, settings.MessageTrailer);
}

TEST_F(NotificationTest, AppendsTheEmptyTrailerWhenNoTearLineIsSet) {
    host.PutFile(records.TemplatePath("ratio.up"), "");
    // Default settings hold an empty trailer. It is still handed to AppendMessageText, so the
    // sequence of calls is the same with and without a tear line.
    NotifyRatioRestored(host, records.Data(), RatioSettings{});
    EXPECT_EQ(host.CallsTo("AppendMessageText"), (std::vector<Call>{{"AppendMessageText", {""}}}));
    ASSERT_EQ(host.Posted().size(), 1u);
    EXPECT_EQ(host.Posted()[0].body, "");
    EXPECT_TRUE(host.HasFile(records.BodyPath()));
}

TEST_F(NotificationTest, BuildsPathsOfAnyLength) {
    records.systemDir = std::string(150, 's') + "/";
    records.msgTmpDir = std::string(150, 'm') + "/";
    // SetUp has already given the host the earlier directory, so the new one must be passed on
    // here as well.
    host.msgTmpDir = records.msgTmpDir;
    host.PutFile(records.TemplatePath("ratio.dwn"), "body");
    EXPECT_EQ(Copy("ratio.dwn"), CopyResult::kCopied);
    EXPECT_EQ(host.FileBytes(records.BodyPath()), "body");
}

TEST_F(NotificationTest, AddressesACallerWhoseNameFillsItsField) {
    // The name takes up the field with no room for a NUL, so reading must stop at kNameSize and
    // SPILL must not reach the recipient.
    const std::string fullName(user_field::kNameSize, 'N');
    TestRecords longName{{fullName + "SPILL", 20, 0, 0, 0, 0}, {{20, 60, 100, 20}}};
    NotifyRatioExceeded(host, longName.Data(), RatioSettings{});
    ASSERT_EQ(host.Posted().size(), 1u);
    EXPECT_EQ(host.Posted()[0].recipient, fullName);
}

}  // namespace
}  // namespace tolvane
