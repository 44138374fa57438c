// The records the host lends the module for one run, built as the byte
// blocks of the module's fixed little-endian layouts from the caller's row
// and the limits rows of bbs.db.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tolvane/tolvane.h"

namespace tolvane::host::module_loader {

// The caller's values as the user record holds them; the name in CP437.
struct CallerValues {
    std::string name;
    std::uint16_t securityLevel = 0;
    std::uint32_t numDownloads = 0;
    std::uint32_t kbDownloaded = 0;
    std::uint32_t numUploads = 0;
    std::uint32_t kbUploaded = 0;
};

// One limits row as the limit record holds it.
struct LimitValues {
    std::uint16_t level = 0;
    std::int16_t timeLimit = 0;
    std::uint16_t freeDownloadKb = 0;
    std::uint8_t ratioPercent = 0;
};

// Directory texts, each absolute and ending in "/".
struct HostDirectories {
    std::string pexDir;
    std::string systemDir;
    std::string msgTmpDir;
};

// The longest name, in CP437 bytes, that the user record's name field holds
// with its terminator.
inline constexpr std::size_t kMaxNameBytes = TOLVANE_USER_NAME_SIZE - 1;

// The most limits rows the record block can count (its count is 16-bit signed).
inline constexpr std::size_t kMaxLimitRows = 32767;

// The highest node a run may be on: the module takes the node for a signed
// 16-bit number, so the nodes are 1 to this.
inline constexpr std::uint16_t kMaxNode = 32767;

// The user record, the limit table, the system configuration and the host
// data block pointing at them. The block points into this object, so it is
// neither copied nor moved.
class HostRecords {
public:
    // REQUIRES: caller.name.size() <= kMaxNameBytes and holds no NUL byte;
    // limits.size() <= kMaxLimitRows.
    HostRecords(const CallerValues& caller, std::span<const LimitValues> limits, std::uint16_t node,
                HostDirectories directories);
    HostRecords(const HostRecords&) = delete;
    HostRecords& operator=(const HostRecords&) = delete;

    // Lends the records of another caller: the user record is written anew,
    // the limit table and the rest stay. REQUIRES: as for the constructor.
    void PutCaller(const CallerValues& caller);

    TolvaneHostData& Data() { return data_; }

    // The caller's security level as it stands in the user record now: the
    // module writes a raised or lowered level there.
    std::uint16_t SecurityLevel() const;

private:
    HostDirectories directories_;
    std::vector<std::uint8_t> user_;
    std::vector<std::uint8_t> limits_;
    std::vector<std::uint8_t> config_;
    TolvaneHostData data_{};
};

}  // namespace tolvane::host::module_loader
