// TestRecords: the host's records for one test caller, built from plain
// values and owned as byte blocks in the host's layouts.
//
// Every byte the module has no business with is filled with PatternByte, so
// a test can check that a run left all of them as they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/services/record_views.h"
#include "memory_host.h"

namespace tolvane::testing {

struct TestCaller {
    std::string name = "JOHN DOE";
    std::uint16_t level = 20;
    std::uint32_t numDownloads = 0;
    std::uint32_t kbDownloaded = 0;
    std::uint32_t numUploads = 0;
    std::uint32_t kbUploaded = 0;
};

struct TestLimitRow {
    std::uint16_t level = 0;
    std::int16_t timeLimit = 0;
    std::uint16_t freeDownloadKb = 0;
    std::uint8_t ratioPercent = 0;
};

// The byte the builder leaves at `offset` of every block outside the fields
// it writes.
std::uint8_t PatternByte(std::size_t offset);

class TestRecords {
public:
    TestRecords(const TestCaller& caller, const std::vector<TestLimitRow>& rows);

    // The HostData lending these blocks. It points into this object: take it
    // after the last change to the blocks or texts.
    HostData Data();

    std::vector<std::uint8_t> user;
    std::vector<std::uint8_t> limits;
    std::vector<std::uint8_t> config;
    // LimitCount as lent; by default the number of rows built.
    std::int16_t limitCount = 0;
    std::uint16_t nodeNumber = 1;
    std::string msgTmpDir = "C:/BBS/MSG/";
    std::string systemDir = "C:/BBS/";

    // Rewrites the PexDir text of the SystemConfig block.
    void SetPexDir(const std::string& directory);
    std::string PexDir() const { return pexDir_; }

    std::string IniPath() const { return pexDir_ + "TOLVANE.INI"; }
    std::string NotePath() const { return systemDir + "USERDOES." + std::to_string(nodeNumber); }
    std::string BodyPath() const { return msgTmpDir + "MSGTMP"; }
    std::string TemplatePath(const std::string& name) const { return systemDir + name; }

    // The user block as the builder made it, before any run.
    const std::vector<std::uint8_t>& OriginalUser() const { return originalUser_; }
    // The caller's SecurityLevel as the user block now holds it.
    std::uint16_t LevelNow() const;

private:
    std::string pexDir_;
    std::vector<std::uint8_t> originalUser_;
};

// Puts TOLVANE.INI with `text` into the host's files, where `records` says
// the PEX directory is, and points the host's MSGTMP at its message directory.
void PutIni(MemoryHost& host, const TestRecords& records, const std::string& text);

// Runs MainEntry with the given words (word 0 is the module's name).
std::int16_t RunModule(MemoryHost& host, TestRecords& records,
                       std::vector<std::string> words = {"TOLVANE"});

}  // namespace tolvane::testing
