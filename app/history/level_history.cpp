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

bbs::LevelChangeRow MakeLevelChange(const bbs::CallerRow& caller, const LevelChangeFacts& facts) {
    bbs::LevelChangeRow row;
    row.userName = caller.name;
    row.node = facts.node;
    row.changedAt = UtcNow();
    row.oldLevel = caller.values.securityLevel;
    row.newLevel = facts.newLevel;
    row.minutesBefore = caller.minutesLeft;
    row.minutesAfter = facts.minutesAfter;
    row.numDownloads = caller.values.numDownloads;
    row.kbDownloaded = caller.values.kbDownloaded;
    row.numUploads = caller.values.numUploads;
    row.kbUploaded = caller.values.kbUploaded;
    row.ratio = facts.ratio;
    return row;
}

}  // namespace tolvane::history
