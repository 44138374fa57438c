// The records the host lends the module for one run.
//
// The host keeps its records as byte blocks in fixed little-endian layouts.
// The module reads and writes the few fields it needs through the small views
// below, at their offsets, and never touches another byte: the rest of each
// block is the host's. HostData carries native pointers and the size of each
// block where the host's original block held far addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tolvane {

namespace user_field {
inline constexpr std::size_t kName = 0x004;
inline constexpr std::size_t kNameSize = 0x05C;  // bytes 0x004 to 0x05F
inline constexpr std::size_t kSecurityLevel = 0x060;
inline constexpr std::size_t kNumDownloads = 0x23C;
inline constexpr std::size_t kKbDownloaded = 0x240;
inline constexpr std::size_t kNumUploads = 0x244;
inline constexpr std::size_t kKbUploaded = 0x248;
inline constexpr std::size_t kMinRecordSize = 0x24C;
}  // namespace user_field

namespace limit_field {
inline constexpr std::size_t kRecordSize = 28;
inline constexpr std::size_t kLevel = 0x00;
inline constexpr std::size_t kTimeLimit = 0x02;
inline constexpr std::size_t kFreeDownloadKb = 0x0E;
inline constexpr std::size_t kRatioPercent = 0x10;
}  // namespace limit_field

namespace config_field {
inline constexpr std::size_t kPexDir = 0x507;
inline constexpr std::size_t kMinRecordSize = 0x508;
}  // namespace config_field

// Little-endian field access on a byte block, inline since a preview of a
// caller reads a field of each limits row until it finds the caller's.
// REQUIRES: offset + width <= bytes.size().
inline std::uint8_t ReadU8(std::span<const std::uint8_t> bytes, std::size_t offset) { return bytes[offset]; }

inline std::uint16_t ReadU16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

inline std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

inline void WriteU16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// A text field: the bytes up to the first NUL, or the whole field when it
// holds none. Never reads past the field or the block.
std::string ReadTextField(std::span<const std::uint8_t> bytes, std::size_t offset,
                          std::size_t fieldSize);

// The caller's UserRecord.
class UserRecord {
public:
    explicit UserRecord(std::span<std::uint8_t> bytes) : bytes_(bytes) {}

    std::string Name() const;
    std::uint16_t SecurityLevel() const;
    void SetSecurityLevel(std::uint16_t level);
    std::uint32_t NumDownloads() const;
    std::uint32_t KbDownloaded() const;
    std::uint32_t NumUploads() const;
    std::uint32_t KbUploaded() const;

private:
    std::span<std::uint8_t> bytes_;
};

// One row of the LimitTable.
class LimitRecord {
public:
    explicit LimitRecord(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint16_t Level() const { return ReadU16(bytes_, limit_field::kLevel); }
    std::int16_t TimeLimit() const;
    std::uint16_t FreeDownloadKb() const;
    std::uint8_t RatioPercent() const;

private:
    std::span<const std::uint8_t> bytes_;
};

// The rows of the LimitTable; only rows 0 to LimitCount - 1 are reachable.
class LimitTable {
public:
    LimitTable(std::span<const std::uint8_t> bytes, std::int16_t limitCount);

    // The number of readable rows: LimitCount, or 0 when it is negative.
    std::size_t RowCount() const { return rowCount_; }
    // REQUIRES: position < RowCount().
    LimitRecord Row(std::size_t position) const {
        return LimitRecord(bytes_.subspan(position * limit_field::kRecordSize, limit_field::kRecordSize));
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t rowCount_;
};

// The host's SystemConfig.
class SystemConfig {
public:
    explicit SystemConfig(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // PexDir, read up to its NUL or the end of the block.
    std::string PexDir() const;

private:
    std::span<const std::uint8_t> bytes_;
};

// The block of values the host fills before it calls MainEntry.
struct HostData {
    std::span<std::uint8_t> currentUser;
    std::span<const std::uint8_t> limitTable;
    std::int16_t limitCount = 0;
    std::uint16_t nodeNumber = 0;
    const char* msgTmpDir = nullptr;
    const char* systemDir = nullptr;
    std::span<const std::uint8_t> systemConfig;
};

// True when every block is present and large enough for the fields the
// module reads: a host that lends less gets no run.
bool HoldsAllFields(const HostData& data);

UserRecord CurrentUser(const HostData& data);
LimitTable Limits(const HostData& data);
SystemConfig Config(const HostData& data);

}  // namespace tolvane
