/*
 * Loads INI texts through LoadRatioSettings on an in-memory host and checks the settings that come
 * back and the host calls made on the way. The fixture's Load places the text, loads it and
 * returns a copy, while the recorded calls stay in `host` for the test to read. Two tests work
 * outside the fixture: one watches the value buffer between reads, the other runs the module
 * without an INI file to see the error screen and the early end.
 */
#include "core/config/ratio_settings.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "memory_host.h"
#include "test_records.h"

namespace tolvane {
namespace {

using testing::Call;
using testing::MemoryHost;
using testing::PutIni;
using testing::RunModule;
using testing::TestRecords;

class LoadRatioSettingsTest : public ::testing::Test {
protected:
    // The result is dereferenced unchecked, so this helper serves only texts that load; the
    // missing file is tested through RunModule.
    RatioSettings Load(const std::string& ini) {
        PutIni(host, records, ini);
        return *LoadRatioSettings(host, records.Data());
    }

    MemoryHost host;
    TestRecords records{{"CALLER", 20, 0, 0, 0, 0}, {{20, 60, 100, 20}}};
};

TEST_F(LoadRatioSettingsTest, ReadsEveryKeyInItsOrderWithItsCapacity) {
    const RatioSettings settings = Load(
        "TEARLINE=Tolvane\nMSGAREA=7\nFILERATIO1=5\nFILERATIO2=6\nFILERATIO3=7\nFILERATIO4=8\n"
        "SECURITY4=40\nSECURITY3=30\nSECURITY2=20\nSECURITY1=10\n");
    // The file names the SECURITY keys from 4 down to 1, so the match shows that values are placed
    // by key, not by line.
    EXPECT_EQ(settings.SECURITY, (std::array<std::int16_t, 4>{10, 20, 30, 40}));
    EXPECT_EQ(settings.FILERATIO, (std::array<std::uint32_t, 4>{5, 6, 7, 8}));
    EXPECT_EQ(settings.MSGAREA, 7);
    EXPECT_EQ(settings.MessageTrailer, "\r\n\r\n \xC4\xC4\xC4 Tolvane \xC4\xC4\xC4");

    const std::string path = records.IniPath();
    std::vector<Call> expected = {{"FileExists", {path}}};
    for (const char* key : {"SECURITY1", "SECURITY2", "SECURITY3", "SECURITY4", "FILERATIO4",
                            "FILERATIO3", "FILERATIO2", "FILERATIO1", "MSGAREA"}) {
        // Six bytes hold five characters and the closing NUL. The whole list is compared in order,
        // so FILERATIO must be asked from 4 down to 1.
        expected.push_back({"ReadSetting", {path, key, "6"}});
    }
    expected.push_back({"ReadSetting", {path, "TEARLINE", "60"}});
    // Conversions are taken out here and counted below: four levels, four ratios and the area make
    // 9, as TEARLINE stays text.
    std::vector<Call> made;
    for (const Call& call : host.Calls())
        if (call.op != "DecimalToNumber") made.push_back(call);
    EXPECT_EQ(made, expected);
    EXPECT_EQ(host.CountOf("DecimalToNumber"), 9u);
    EXPECT_EQ(host.Screen(), "");
}

TEST_F(LoadRatioSettingsTest, LeavesEveryDefaultWhenTheFileHoldsNoKey) {
    const RatioSettings settings = Load("; nothing configured\n");
    EXPECT_EQ(settings.SECURITY, (std::array<std::int16_t, 4>{}));
    EXPECT_EQ(settings.FILERATIO, (std::array<std::uint32_t, 4>{}));
    EXPECT_EQ(settings.MSGAREA, 0);
    EXPECT_EQ(settings.MessageTrailer, "");
    EXPECT_EQ(host.CountOf("DecimalToNumber"), 0u);
}

TEST_F(LoadRatioSettingsTest, KeepsTheLow16BitsAndNeverANegativeFileRatio) {
    const RatioSettings settings = Load(
        "SECURITY1=-1\n"
        "SECURITY2=123456789\n"  // the reader gets 6 bytes: "12345"
        "FILERATIO1=-1\n"
        "FILERATIO2=70000\n"     // "70000" is 4464 in 16 bits
        "MSGAREA=65535\n");
    // -1 keeps its sign as a level, but the same text as a file ratio becomes 65535, its low 16
    // bits read unsigned.
    EXPECT_EQ(settings.Security(1), -1);
    EXPECT_EQ(settings.Security(2), 12345);
    EXPECT_EQ(settings.FileRatio(1), 65535u);
    EXPECT_EQ(settings.FileRatio(2), 4464u);
    EXPECT_EQ(settings.MSGAREA, 65535);
}

// Sees the value buffer as it stands when the module hands it over.
class BufferWatchingHost : public MemoryHost {
public:
    bool ReadSetting(const char* path, const char* key, char* buffer,
                     std::uint16_t capacity) override {
        // Copied before the base class can write the new value; the explicit length keeps the NUL
        // after the eight blanks.
        handedOver.emplace_back(buffer, 9);
        return MemoryHost::ReadSetting(path, key, buffer, capacity);
    }
    std::vector<std::string> handedOver;
};

TEST(LoadRatioSettings, BlanksTheValueBufferAfterEachValueRead) {
    BufferWatchingHost host;
    TestRecords records{{"CALLER", 20, 0, 0, 0, 0}, {}};
    PutIni(host, records, "SECURITY1=12345\nSECURITY3=7\n");
    LoadRatioSettings(host, records.Data());
    const std::string blank("        \0", 9);
    // Nine numbers and TEARLINE make ten reads. Entry n shows what read n-1 left behind, so entry
    // 0 says nothing about blanking.
    ASSERT_EQ(host.handedOver.size(), 10u);
    EXPECT_EQ(host.handedOver[1], blank);  // after SECURITY1
    EXPECT_EQ(host.handedOver[2], blank);  // SECURITY2 missing: nothing written
    EXPECT_EQ(host.handedOver[3], blank);  // after SECURITY3
    for (std::size_t i = 4; i < 9; ++i) EXPECT_EQ(host.handedOver[i], blank) << i;
}

TEST_F(LoadRatioSettingsTest, BuildsTheTrailerAroundTheTearLine) {
    // The reader is given 60 bytes, so at most 59 characters reach the
    // trailer, which then fills 72 of its 80 bytes.
    const std::string longest(59, 'x');
    const struct {
        std::string tearLine;
        std::string reaching;  // what of it stands in the trailer
        // Line breaks, frame and blanks take 13 bytes: 13 + 5 = 18 and 13 + 59 = 72.
        std::size_t trailerSize;
    } cases[] = {
        {"ABCDE", "ABCDE", 18},
        {longest, longest, 72},
        {longest + "yyyy", longest, 72},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tearLine);
        const std::string trailer = Load("TEARLINE=" + c.tearLine + "\n").MessageTrailer;
        EXPECT_EQ(trailer, "\r\n\r\n \xC4\xC4\xC4 " + c.reaching + " \xC4\xC4\xC4");
        EXPECT_EQ(trailer.size(), c.trailerSize);
    }
}

TEST_F(LoadRatioSettingsTest, FindsTheFileBehindAPexDirOfAnyLength) {
    records.SetPexDir(std::string(200, 'p') + "/");
    const RatioSettings settings = Load("SECURITY1=10\n");
    EXPECT_EQ(settings.Security(1), 10);
    EXPECT_EQ(host.CallsTo("FileExists").at(0), (Call{"FileExists", {records.IniPath()}}));
}

TEST(LoadRatioSettings, ShowsTheMissingFileScreenAndEndsTheRun) {
    MemoryHost host;
    TestRecords records{{"CALLER", 20, 0, 0, 0, 0}, {{20, 60, 100, 20}}};
    EXPECT_EQ(RunModule(host, records), 0);
    // The literal is split after \x03 because a hex escape takes in each hex digit that follows,
    // and the C of COULD is one.
    EXPECT_EQ(host.Screen(),
              "\x0C"
              "\x0C\n\x01 ERROR\x07:\x02 TOLVANE.INI \x03" "COULD NOT BE LOCATED\n"
              "\x01 CHECK IF THE INI FILE EXISTS!!\n\x03 AND MAKE SURE IT IS IN THE PEX "
              "DIRECTORY.\x09\x0C");
    // The activity note comes first; nothing follows the early end.
    EXPECT_EQ(host.FileBytes(records.NotePath()).size(), 20u);
    EXPECT_EQ(host.Ops().back(), "ExitModule");
    // An empty list: the run ended before the first setting was read.
    EXPECT_EQ(host.Ops({"ReadSetting", "SetColor", "RefreshUser", "WriteLog", "PostMessage"}),
              std::vector<std::string>{});
}

}  // namespace
}  // namespace tolvane
