// What a door hands back to a host that reads files after it: DOOR.SYS
// rewritten where the run changed the caller, or MODUSER.DAT. Both are
// written beside their place and renamed into it, so that the host never
// reads half a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// A line RewrittenDoorSys writes: its number, its text as read and as written.
struct RewrittenLine {
    int number = 0;
    std::string was;
    std::string now;
};
std::vector<RewrittenLine> DoorSysRewrites(const DropFile& file, const CallerChange& change);

// The warning for a value RewrittenDoorSys holds within what the door reads
// back, line 42's time credits past kMaxTimeCredits; nullopt when every
// value goes back as the change makes it.
std::optional<std::string> HeldValueWarning(const DropFile& file, const CallerChange& change);

// MODUSER.DAT's lines: 2 the new level, 9 the minutes added, the rest empty
// (an empty line changes nothing).
std::string ModUserText(const CallerChange& change);

// A file as the door found it, its links not followed: a write-back replaces
// only the file the door read, never one swapped in for it since.
struct FileStamp {
    bool link = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::uint32_t mode = 0;

    bool SameFileAs(const FileStamp& other) const;
};

// How `path` is now; nullopt where there is nothing.
HostResult<std::optional<FileStamp>> StampOf(const std::filesystem::path& path);

// Writes `bytes` to `path` through a file beside it, renamed into place, with
// the permission bits of the file it replaces (or 0644 for a new one).
HostStatus ReplaceFile(const std::filesystem::path& path, const std::string& bytes);

// The same for a file the host reads back. With `asRead` (DOOR.SYS, stamped
// before and after the door read it), only while `path` is still that file,
// with its permission bits; without (MODUSER.DAT), a file already there is
// replaced unless it is a link. A link, or a file changed under the door, is
// left as it is, the failure saying so.
HostStatus WriteBackFile(const std::filesystem::path& path, const std::string& bytes,
                         const std::optional<FileStamp>& asRead);

}  // namespace tolvane::host::door
