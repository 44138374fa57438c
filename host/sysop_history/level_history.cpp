/*
 * Builds the history row of a level change by joining the caller's row with the facts of the
 * change, stamped with the current time.
 */
#include "host/sysop_history/level_history.h"

#include <ctime>

#include "host/base/utc_timestamp.h"

namespace tolvane::host::sysop_history {

userbase::LevelChangeRow MakeLevelChange(const userbase::CallerRow& caller, const LevelChangeFacts& facts) {
    userbase::LevelChangeRow row;
    row.userName = caller.name;
    row.node = facts.node;
    row.changedAt = base::UtcTimestamp(std::time(nullptr));
    // The old level and minutes are read from caller, so it must still hold its values from before
    // the change.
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

}  // namespace tolvane::host::sysop_history
