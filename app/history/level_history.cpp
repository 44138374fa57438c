/*
 * Names which transfer ratios a caller breaks under given limits, and builds the row that records
 * a change of level. The two functions share no state. A change row joins the caller's figures
 * with a finished run's outcome, so the caller row passed in must still hold the values from
 * before the run.
 */
#include "history/level_history.h"

#include <ctime>

#include "host/record_views.h"
#include "plugin/host_data_block.h"
#include "ratio/ratio_statistics.h"
#include "text/utc_timestamp.h"

namespace tolvane::history {
namespace {

}  // namespace

std::string JudgeRatios(const records::CallerValues& caller, std::span<const records::LimitValues> limits,
                        const RatioSettings& settings) {
    records::HostRecords records(caller, limits, 1, {"/", "/", "/"});
    const std::optional<RatioStatistics> stats = ComputeRatioStatistics(ToHostData(records.Data()), settings);
    // Without statistics there are no flags to read, and the caller counts as kept.
    if (!stats) return "kept";
    // The double case is tested first, or a caller outside both ratios would come out as kbytes.
    if (!stats->WithinKbRatio && !stats->WithinFileRatio) return "both";
    if (!stats->WithinKbRatio) return "kbytes";
    if (!stats->WithinFileRatio) return "files";
    return "kept";
}

bbs::LevelChangeRow MakeLevelChange(const bbs::CallerRow& caller, const RunOutcome& outcome) {
    bbs::LevelChangeRow row;
    row.userName = caller.name;
    row.node = outcome.node;
    row.changedAt = text::UtcTimestamp(std::time(nullptr));
    row.oldLevel = caller.values.securityLevel;
    row.newLevel = outcome.newLevel;
    row.minutesBefore = caller.minutesLeft;
    row.minutesAfter = outcome.minutesAfter;
    row.numDownloads = caller.values.numDownloads;
    row.kbDownloaded = caller.values.kbDownloaded;
    row.numUploads = caller.values.numUploads;
    row.kbUploaded = caller.values.kbUploaded;
    row.ratio = outcome.ratio;
    return row;
}

}  // namespace tolvane::history
