/*
 * Builds the host's record blocks for a test and runs the module on them. Blocks start out full of
 * pattern bytes and the known fields are written over them, so a stray write stands out. RunModule
 * lends the blocks to MainEntry without copying them back, so a test reads the module's changes
 * straight from the TestRecords object.
 */
#include "test_records.h"

#include <algorithm>

#include "core/run/main_entry.h"
#include "tolvane/tolvane_records.h"

namespace tolvane::testing {
namespace {

constexpr std::size_t kUserBlockSize = 0x260;  // a little more than the fields need

std::vector<std::uint8_t> PatternBlock(std::size_t size) {
    std::vector<std::uint8_t> block(size);
    for (std::size_t i = 0; i < size; ++i) block[i] = PatternByte(i);
    return block;
}

// The name and its NUL; a name as long as the field or longer fills the
// field and has no NUL.
void PutName(std::vector<std::uint8_t>& block, const std::string& name) {
    const std::size_t length = std::min(name.size(), user_field::kNameSize);
    std::copy_n(name.begin(), length, block.begin() + user_field::kName);
    if (length < user_field::kNameSize) block[user_field::kName + length] = 0;
}

}  // namespace

std::uint8_t PatternByte(std::size_t offset) {
    // 1 to 255, never 0, so a stray NUL written by the module would show.
    return static_cast<std::uint8_t>(1 + offset * 7 % 255);
}

TestRecords::TestRecords(const TestCaller& caller, const std::vector<TestLimitRow>& rows)
    : user(PatternBlock(kUserBlockSize)),
      limits(PatternBlock(rows.size() * limit_field::kRecordSize)),
      limitCount(static_cast<std::int16_t>(rows.size())) {
    PutName(user, caller.name);
    tolvane_user_set_security_level(user.data(), caller.level);
    tolvane_user_set_transfers(user.data(), caller.numDownloads, caller.kbDownloaded,
                               caller.numUploads, caller.kbUploaded);
    // Copied once all fields are set, so comparing it with user after a run shows only what the
    // run changed.
    originalUser_ = user;

    for (std::size_t i = 0; i < rows.size(); ++i) {
        tolvane_limit_set_row(tolvane_limit_row(limits.data(), i), rows[i].level,
                              rows[i].timeLimit, rows[i].freeDownloadKb, rows[i].ratioPercent);
    }
    SetPexDir("C:/BBS/PEX/");
}

void TestRecords::SetPexDir(const std::string& directory) {
    pexDir_ = directory;
    // Replaces the whole block, so HostData taken earlier must not be used afterwards. The 1 is
    // for the NUL and the 16 leaves pattern bytes behind it, where an overrun would show.
    config = PatternBlock(config_field::kPexDir + directory.size() + 1 + 16);
    std::copy(directory.begin(), directory.end(), config.begin() + config_field::kPexDir);
    config[config_field::kPexDir + directory.size()] = 0;
}

HostData TestRecords::Data() {
    HostData data;
    data.currentUser = user;
    data.limitTable = limits;
    data.limitCount = limitCount;
    data.nodeNumber = nodeNumber;
    data.msgTmpDir = msgTmpDir.c_str();
    data.systemDir = systemDir.c_str();
    data.systemConfig = config;
    return data;
}

std::uint16_t TestRecords::LevelNow() const { return tolvane_user_security_level(user.data()); }

void PutIni(MemoryHost& host, const TestRecords& records, const std::string& text) {
    host.PutFile(records.IniPath(), text);
    host.msgTmpDir = records.msgTmpDir;
}

std::int16_t RunModule(MemoryHost& host, TestRecords& records, std::vector<std::string> words) {
    // Keeps PostMessage reading MSGTMP from the directory the module is told about, even if the
    // test changed it after PutIni.
    host.msgTmpDir = records.msgTmpDir;
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    // Ends the list with null as argv does, but is not counted: one word gives a count of 1 and
    // two pointers. The pointers lead into words, which must not change from here on.
    pointers.push_back(nullptr);
    HostData data = records.Data();
    return MainEntry(host, data, static_cast<std::int16_t>(words.size()), pointers.data());
}

}  // namespace tolvane::testing
