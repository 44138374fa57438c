// WWIV 5's user base: data/user.lst, one fixed record of 1024 bytes per
// user number (record 0 unused), every read and write under an exclusive
// flock of the file as WWIV's own. WWIV saves the caller's record before a
// door and reads it again after, so the one SL byte written during the door
// is what the next login sees.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/base/host_error.h"
#include "host/hostbase/host_user_base.h"

namespace tolvane::host::hostbase {

// The fields of a user.lst record this door reads, by their offsets.
struct WwivRecordLayout {
    static constexpr std::uint64_t kRecordBytes = 1024;
    static constexpr std::size_t kName = 0, kNameBytes = 31;
    static constexpr std::size_t kRealName = 31, kRealNameBytes = 21;
    static constexpr std::size_t kInactive = 576;  // bit 0: deleted
    static constexpr std::size_t kSl = 584;
    static constexpr std::size_t kUploaded = 714, kDownloaded = 716;  // files, 16 bits
    static constexpr std::size_t kUk = 788, kDk = 792;                // Kbytes, 32 bits
    static constexpr std::uint8_t kDeleted = 0x01;
};

struct WwivOptions {
    // How long another process may keep user.lst locked before the door
    // gives up; WWIV itself holds it for one record's read or write.
    std::chrono::milliseconds lockWait{3000};
};

class WwivUserBase final : public HostUserBase {
public:
    // The user base of the WWIV installed at `installation`; fails when its
    // data/user.lst is not there or cannot be read.
    static HostResult<std::unique_ptr<WwivUserBase>> Open(const std::filesystem::path& installation,
                                                          WwivOptions options = {});

    // The caller's figures from record `key`, which must name the caller
    // `dropFileName` by its name or its real name. The record as read is
    // kept, so that ApplyChange writes only over a record that is still it.
    HostResult<HostCallerFigures> ReadCaller(std::int64_t key, std::string_view dropFileName) override;

    // Writes the SL byte of record `key`, and nothing else, once the record
    // is found as ReadCaller read it. WWIV keeps no minutes a door could add
    // to a call (its time per call comes from data/sl.json by SL): a lines
    // says they were not applied.
    HostResult<std::vector<std::string>> ApplyChange(std::int64_t key, const LevelChange& change) override;

    // That the door's user may lock and write user.lst, that its first user
    // reads, that WWIV's SL holds every level a run may write, and where
    // data/sl.json gives an SL another time per call than TOLVANE's limits row.
    std::vector<HostFinding> Check(const PolicyLevels& policy) override;

    // The SLs of the records that hold a caller.
    std::vector<std::uint16_t> CallerLevels() override;

    const std::filesystem::path& UserFile() const { return userFile_; }

private:
    WwivUserBase(std::filesystem::path userFile, WwivOptions options)
        : userFile_(std::move(userFile)), options_(options) {}

    HostResult<std::string> ReadRecord(std::int64_t key) const;
    std::string Source(std::int64_t key) const;
    std::string Locked(const Failure& failure) const;

    std::filesystem::path userFile_;
    WwivOptions options_;
    std::map<std::int64_t, std::string> read_;  // each record as ReadCaller read it
};

// The file of a WWIV installation's users.
std::filesystem::path WwivUserFile(const std::filesystem::path& installation);

// The minutes a logon that data/sl.json (WWIV's time per SL, `{"sl": [{"key":
// SL, "value": {"time_per_logon": M, ...}}]}`) gives each SL it lists; fails
// for a file that cannot be read or is no such list.
HostResult<std::map<int, std::int64_t>> ReadWwivTimePerLogon(const std::filesystem::path& slJson);

}  // namespace tolvane::host::hostbase
