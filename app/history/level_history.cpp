#include "history/level_history.h"

#include <ctime>


namespace tolvane::history {
namespace {

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return stamp;
}

}  // namespace

bbs::LevelChangeRow MakeLevelChange(const bbs::CallerRow& caller, const RunOutcome& outcome) {
    bbs::LevelChangeRow row;
    row.userName = caller.name;
    row.node = outcome.node;
    row.changedAt = UtcNow();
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
