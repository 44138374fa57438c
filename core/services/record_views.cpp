#include "core/services/record_views.h"

#include <algorithm>

namespace tolvane {

std::string ReadTextField(std::span<const std::uint8_t> bytes, std::size_t offset,
                          std::size_t fieldSize) {
    if (offset >= bytes.size()) return {};
    const auto field = bytes.subspan(offset, std::min(fieldSize, bytes.size() - offset));
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return std::string(field.begin(), end);
}

std::string UserRecord::Name() const {
    return ReadTextField(bytes_, user_field::kName, user_field::kNameSize);
}
std::uint16_t UserRecord::SecurityLevel() const {
    return ReadU16(bytes_, user_field::kSecurityLevel);
}
void UserRecord::SetSecurityLevel(std::uint16_t level) {
    WriteU16(bytes_, user_field::kSecurityLevel, level);
}
std::uint32_t UserRecord::NumDownloads() const { return ReadU32(bytes_, user_field::kNumDownloads); }
std::uint32_t UserRecord::KbDownloaded() const { return ReadU32(bytes_, user_field::kKbDownloaded); }
std::uint32_t UserRecord::NumUploads() const { return ReadU32(bytes_, user_field::kNumUploads); }
std::uint32_t UserRecord::KbUploaded() const { return ReadU32(bytes_, user_field::kKbUploaded); }

std::int16_t LimitRecord::TimeLimit() const {
    return static_cast<std::int16_t>(ReadU16(bytes_, limit_field::kTimeLimit));
}
std::uint16_t LimitRecord::FreeDownloadKb() const {
    return ReadU16(bytes_, limit_field::kFreeDownloadKb);
}
std::uint8_t LimitRecord::RatioPercent() const { return ReadU8(bytes_, limit_field::kRatioPercent); }

LimitTable::LimitTable(std::span<const std::uint8_t> bytes, std::int16_t limitCount)
    : bytes_(bytes), rowCount_(limitCount > 0 ? static_cast<std::size_t>(limitCount) : 0) {}

std::string SystemConfig::PexDir() const {
    return ReadTextField(bytes_, config_field::kPexDir, bytes_.size());
}

bool HoldsAllFields(const HostData& data) {
    const std::size_t rows = data.limitCount > 0 ? static_cast<std::size_t>(data.limitCount) : 0;
    return data.currentUser.size() >= user_field::kMinRecordSize &&
           data.limitTable.size() >= rows * limit_field::kRecordSize &&
           data.systemConfig.size() >= config_field::kMinRecordSize &&
           data.msgTmpDir != nullptr && data.systemDir != nullptr;
}

UserRecord CurrentUser(const HostData& data) { return UserRecord(data.currentUser); }
LimitTable Limits(const HostData& data) { return LimitTable(data.limitTable, data.limitCount); }
SystemConfig Config(const HostData& data) { return SystemConfig(data.systemConfig); }

}  // namespace tolvane
