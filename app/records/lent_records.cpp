/*
 * Builds the blocks of raw bytes that a module reads as the caller's record, the limits table and
 * the system configuration. The Build functions lay values at fixed offsets in zero-filled
 * vectors, and HostRecords keeps those vectors and fills data_ with pointers into them. The
 * pointers hold only while the object lives and its vectors and strings are not resized.
 */
#include "records/lent_records.h"

#include <algorithm>
#include <cstring>

namespace tolvane::records {
namespace {

void PutU8(std::vector<std::uint8_t>& block, std::size_t offset, std::uint8_t value) {
    block[offset] = value;
}

// Low byte first, whatever the host's own byte order: 0x1234 is stored as 34 12. SecurityLevel
// reads it back the same way.
void PutU16(std::vector<std::uint8_t>& block, std::size_t offset, std::uint16_t value) {
    block[offset] = static_cast<std::uint8_t>(value);
    block[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Low byte first as well: 0x12345678 becomes 78 56 34 12.
void PutU32(std::vector<std::uint8_t>& block, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i)
        block[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Copies the text and leaves the terminator: the block is zero-filled.
void PutText(std::vector<std::uint8_t>& block, std::size_t offset, std::string_view text) {
    std::memcpy(block.data() + offset, text.data(), text.size());
}

// Fields of the record that are not set here stay zero.
std::vector<std::uint8_t> BuildUserRecord(const CallerValues& caller) {
    std::vector<std::uint8_t> block(TOLVANE_USER_RECORD_MIN_SIZE, 0);
    PutText(block, TOLVANE_USER_NAME_OFFSET, caller.name);
    PutU16(block, TOLVANE_USER_SECURITY_LEVEL_OFFSET, caller.securityLevel);
    PutU32(block, TOLVANE_USER_NUM_DOWNLOADS_OFFSET, caller.numDownloads);
    PutU32(block, TOLVANE_USER_KB_DOWNLOADED_OFFSET, caller.kbDownloaded);
    PutU32(block, TOLVANE_USER_NUM_UPLOADS_OFFSET, caller.numUploads);
    PutU32(block, TOLVANE_USER_KB_UPLOADED_OFFSET, caller.kbUploaded);
    return block;
}

std::vector<std::uint8_t> BuildLimitTable(std::span<const LimitValues> limits) {
    // One spare byte keeps the block's pointer valid when there is no row.
    std::vector<std::uint8_t> block(limits.size() * TOLVANE_LIMIT_RECORD_SIZE + 1, 0);
    for (std::size_t row = 0; row < limits.size(); ++row) {
        const std::size_t base = row * TOLVANE_LIMIT_RECORD_SIZE;
        // Each row starts at a multiple of the record size, and bytes between the known fields
        // stay zero.
        PutU16(block, base + TOLVANE_LIMIT_LEVEL_OFFSET, limits[row].level);
        PutU16(block, base + TOLVANE_LIMIT_TIME_LIMIT_OFFSET,
               static_cast<std::uint16_t>(limits[row].timeLimit));
        PutU16(block, base + TOLVANE_LIMIT_FREE_DOWNLOAD_KB_OFFSET, limits[row].freeDownloadKb);
        PutU8(block, base + TOLVANE_LIMIT_RATIO_PERCENT_OFFSET, limits[row].ratioPercent);
    }
    return block;
}

// The configuration block ends with the PEX directory text and its
// terminator, however long the directory is.
std::vector<std::uint8_t> BuildSystemConfig(std::string_view pexDir) {
    std::vector<std::uint8_t> block(
        std::max<std::size_t>(TOLVANE_CONFIG_MIN_SIZE, TOLVANE_CONFIG_PEX_DIR_OFFSET + pexDir.size() + 1), 0);
    PutText(block, TOLVANE_CONFIG_PEX_DIR_OFFSET, pexDir);
    return block;
}

}  // namespace

// config_ is built from the member directories_, because the parameter has been moved from by
// then. The member must therefore be declared before config_, as members are initialised in
// declaration order.
HostRecords::HostRecords(const CallerValues& caller, std::span<const LimitValues> limits,
                         std::uint16_t node, HostDirectories directories)
    : directories_(std::move(directories)),
      user_(BuildUserRecord(caller)),
      limits_(BuildLimitTable(limits)),
      config_(BuildSystemConfig(directories_.pexDir)) {
    data_.size = sizeof(TolvaneHostDataV1);
    data_.current_user = user_.data();
    data_.current_user_size = user_.size();
    data_.limit_table = limits_.data();
    // Counted from the rows and not from the vector, whose spare byte is no part of the table.
    data_.limit_table_size = limits.size() * TOLVANE_LIMIT_RECORD_SIZE;
    data_.limit_count = static_cast<std::int16_t>(limits.size());
    data_.node_number = node;
    data_.msg_tmp_dir = directories_.msgTmpDir.c_str();
    data_.system_dir = directories_.systemDir.c_str();
    data_.system_config = config_.data();
    data_.system_config_size = config_.size();
}

// Reads the level from the record block itself, so a change written there through data_ shows up.
// The bytes 34 12 give 0x34 + 0x12 * 256 = 4660.
std::uint16_t HostRecords::SecurityLevel() const {
    return static_cast<std::uint16_t>(user_[TOLVANE_USER_SECURITY_LEVEL_OFFSET] |
                                      (user_[TOLVANE_USER_SECURITY_LEVEL_OFFSET + 1] << 8));
}

}  // namespace tolvane::records
