// RatioStatistics: where the caller stands against the two download ratios.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/config/ratio_settings.h"
#include "core/services/record_views.h"

namespace tolvane {

struct RatioStatistics {
    // The caller's row of the LimitTable and the values the screens show of it.
    std::size_t CallerLimit = 0;
    std::uint16_t FreeDownloadKb = 0;
    std::uint8_t RatioPercent = 0;

    std::int16_t CallerTier = 1;  // 1 to 4: selects FILERATIOn
    std::uint32_t FileRatio = 0;  // FILERATIOn of CallerTier

    // The caller's counters, taken once from the UserRecord.
    std::uint32_t NumDownloads = 0;
    std::uint32_t KbDownloaded = 0;
    std::uint32_t NumUploads = 0;
    std::uint32_t KbUploaded = 0;

    // Kbyte ratio. In TensMode the upload-side figures count tens of Kbytes.
    bool TensMode = false;
    std::uint32_t UploadUnits = 0;
    std::uint32_t RatioFactor = 0;
    std::uint32_t RelativeDownload = 0;
    std::uint32_t RelativeUpload = 0;
    std::uint32_t ChargedDownload = 0;
    std::uint32_t DownloadAllowance = 0;
    bool WithinKbRatio = false;
    std::uint32_t KbLeft = 0;      // when WithinKbRatio holds
    std::uint32_t KbOver = 0;      // when it fails
    std::uint32_t KbToUpload = 0;  // when it fails

    // File ratio.
    std::uint32_t FilesAllowed = 0;
    bool WithinFileRatio = true;
    std::uint32_t FilesLeft = 0;         // when WithinFileRatio holds
    std::uint32_t FilesOver = 0;         // when it fails
    std::uint32_t FilesToUpload = 0;     // when it fails
    std::uint32_t FileRatioPercent = 0;  // when it fails
};

// Why a caller keeps no ratio; the run then ends early.
enum class NoRatioReason : std::uint8_t {
    kNoLimitRow,        // no LimitRecord for the caller's level
    kZeroRatioPercent,  // the caller's LimitRecord has RatioPercent 0
};

// The caller's figures, or the reason there are none.
struct RatioStanding {
    std::optional<RatioStatistics> stats;
    NoRatioReason noRatio = NoRatioReason::kNoLimitRow;  // when stats is empty
};

// The caller's figures, computed from the records and the settings alone.
RatioStanding FindRatioStanding(const HostData& data, const RatioSettings& settings);

// The figures alone: nullopt when the caller has no ratio.
std::optional<RatioStatistics> ComputeRatioStatistics(const HostData& data,
                                                      const RatioSettings& settings);

}  // namespace tolvane
