// What a door hands back to a host that reads files after it: DOOR.SYS
// rewritten where the run changed the caller, or MODUSER.DAT. Both are
// written beside their place and renamed into it, so that the host never
// reads half a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "host/base/host_error.h"
#include "host/door/drop_files.h"

namespace tolvane::host::door {

// What the run changed, as a host reads it back.
struct CallerChange {
    std::uint16_t oldLevel = 0;
    std::uint16_t newLevel = 0;
    std::int16_t minutesBefore = 0;
    std::int16_t minutesAfter = 0;

    bool Changed() const { return oldLevel != newLevel || minutesBefore != minutesAfter; }
    std::int32_t MinutesAdded() const { return minutesAfter - minutesBefore; }
};

// The bytes of DOOR.SYS `file` with line 15 the new level and, when minutes
// were added, lines 18 and 19 the seconds and minutes left and, in the
// 52-line form, line 42's time credits raised by the minutes added, to
// kMaxTimeCredits at most; every other byte as it was.
std::string RewrittenDoorSys(const DropFile& file, const CallerChange& change);

// MODUSER.DAT's lines: 2 the new level, 9 the minutes added, the rest empty
// (an empty line changes nothing).
std::string ModUserText(const CallerChange& change);

// Writes `bytes` to `path` through a file beside it, renamed into place, with
// the mode of the file it replaces (or 0644 for a new one).
HostStatus ReplaceFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace tolvane::host::door
