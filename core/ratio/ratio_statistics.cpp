#include "core/ratio/ratio_statistics.h"

#include <limits>

namespace tolvane {
namespace {

constexpr std::uint32_t kMostFigure = std::numeric_limits<std::uint32_t>::max();

// An upload credit stops at the largest figure: wrapped round it would count
// as a tiny credit and lower a caller who keeps the ratio.
std::uint32_t SaturatingProduct(std::uint32_t a, std::uint32_t b) {
    const std::uint64_t product = std::uint64_t{a} * b;
    return product > kMostFigure ? kMostFigure : static_cast<std::uint32_t>(product);
}

std::uint32_t SaturatingSum(std::uint32_t a, std::uint32_t b) {
    return a > kMostFigure - b ? kMostFigure : a + b;
}

// Division with a zero divisor gives 0: a tier or level without that ratio
// asks nothing of the caller.
std::uint32_t DivideOrZero(std::uint32_t dividend, std::uint32_t divisor) {
    return divisor == 0 ? 0 : dividend / divisor;
}

// The first row for the caller's level; rows at or past LimitCount are not
// the host's to lend.
std::optional<std::size_t> FindCallerLimit(const LimitTable& table, std::uint16_t level) {
    for (std::size_t row = 0; row < table.RowCount(); ++row) {
        if (table.Row(row).Level() == level) return row;
    }
    return std::nullopt;
}

// The highest tier whose level is the caller's or one above it. Tier levels
// compare in 16 bits, so an unset tier (0) matches level 65535 one below.
std::int16_t FindCallerTier(const RatioSettings& settings, std::uint16_t level) {
    std::int16_t tier = 1;
    for (int n = 1; n <= kTierCount; ++n) {
        const auto tierLevel = static_cast<std::uint16_t>(settings.Security(n));
        if (level == tierLevel || level == static_cast<std::uint16_t>(tierLevel - 1))
            tier = static_cast<std::int16_t>(n);
    }
    return tier;
}

void ComputeFileRatio(RatioStatistics& stats) {
    stats.FilesAllowed = SaturatingProduct(stats.NumUploads, stats.FileRatio);
    stats.WithinFileRatio = stats.FilesAllowed >= stats.NumDownloads;
    if (stats.WithinFileRatio) {
        stats.FilesLeft = stats.FilesAllowed - stats.NumDownloads;
        return;
    }
    stats.FilesOver = stats.NumDownloads - stats.FilesAllowed;
    stats.FilesToUpload = DivideOrZero(stats.FilesOver, stats.FileRatio);
    stats.FileRatioPercent = DivideOrZero(100, stats.FileRatio);
}

// The part of the free amount not yet downloaded, in the unit of the upload
// side: tens of Kbytes in TensMode.
std::uint32_t UnusedFreeAmount(const RatioStatistics& stats) {
    if (stats.KbDownloaded >= stats.FreeDownloadKb) return 0;
    const std::uint32_t unused = stats.FreeDownloadKb - stats.KbDownloaded;
    return stats.TensMode ? unused / 10 : unused;
}

void ComputeKbRatio(RatioStatistics& stats) {
    stats.TensMode = stats.KbUploaded > 1000;
    stats.UploadUnits = stats.TensMode ? stats.KbUploaded / 10 : stats.KbUploaded;
    stats.RatioFactor = 100u / stats.RatioPercent;
    stats.RelativeDownload =
        stats.KbDownloaded > stats.FreeDownloadKb ? stats.KbDownloaded - stats.FreeDownloadKb : 0;
    stats.RelativeUpload = SaturatingProduct(stats.UploadUnits, stats.RatioFactor);
    stats.ChargedDownload = stats.TensMode ? stats.RelativeDownload / 10 : stats.RelativeDownload;
    stats.DownloadAllowance = stats.ChargedDownload != 0
                                  ? stats.RelativeUpload
                                  : SaturatingSum(stats.RelativeUpload, UnusedFreeAmount(stats));

    // Equality counts as exceeded.
    stats.WithinKbRatio = stats.ChargedDownload < stats.DownloadAllowance;
    if (stats.WithinKbRatio) {
        stats.KbLeft = stats.DownloadAllowance - stats.ChargedDownload;
    } else {
        stats.KbOver = stats.ChargedDownload - stats.DownloadAllowance;
        stats.KbToUpload = DivideOrZero(stats.KbOver, stats.RatioFactor);
    }
}

}  // namespace

RatioStanding FindRatioStanding(const HostData& data, const RatioSettings& settings) {
    const UserRecord user = CurrentUser(data);
    const std::uint16_t level = user.SecurityLevel();
    const LimitTable table = Limits(data);
    const std::optional<std::size_t> callerLimit = FindCallerLimit(table, level);
    if (!callerLimit) return {std::nullopt, NoRatioReason::kNoLimitRow};

    RatioStatistics stats;
    const LimitRecord row = table.Row(*callerLimit);
    stats.CallerLimit = *callerLimit;
    stats.FreeDownloadKb = row.FreeDownloadKb();
    stats.RatioPercent = row.RatioPercent();
    if (stats.RatioPercent == 0) return {std::nullopt, NoRatioReason::kZeroRatioPercent};

    stats.CallerTier = FindCallerTier(settings, level);
    stats.FileRatio = settings.FileRatio(stats.CallerTier);

    stats.NumDownloads = user.NumDownloads();
    stats.KbDownloaded = user.KbDownloaded();
    stats.NumUploads = user.NumUploads();
    stats.KbUploaded = user.KbUploaded();

    ComputeKbRatio(stats);
    ComputeFileRatio(stats);
    return {stats, NoRatioReason::kNoLimitRow};
}

std::optional<RatioStatistics> ComputeRatioStatistics(const HostData& data,
                                                      const RatioSettings& settings) {
    return FindRatioStanding(data, settings).stats;
}

}  // namespace tolvane
