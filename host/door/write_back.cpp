/*
 * Turns a caller's changed level and minutes into the text of DOOR.SYS or MODUSER.DAT, and
 * separately puts text on disk in one step. ReplacedLines alone decides which DOOR.SYS lines
 * change; both the list of rewrites and the new bytes are built from it, so the two agree. A stamp
 * that StampOf took when the file was read goes to WriteBackFile, which compares it with the file
 * as it is now before WriteInPlace renames a new file over the path.
 */
#include "host/door/write_back.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

namespace tolvane::host::door {
namespace {

constexpr int kLevelLine = 15;
constexpr int kSecondsLine = 18;
constexpr int kMinutesLine = 19;
constexpr int kTimeCreditsLine = 42;
constexpr int kModUserLines = 9;

// Skips whatever is not a digit, so empty text gives 0. It has no overflow check of its own and
// relies on the range check made on reading.
std::int64_t WholeNumber(std::string_view text) {
    std::int64_t value = 0;
    for (char c : text)
        if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
    return value;
}

Failure SystemFailure(const std::filesystem::path& path, const char* what, int error) {
    std::string reason = "cannot ";
    reason += what;
    return Failure{error, reason + " " + path.string() + ": " + std::strerror(error)};
}

}  // namespace

namespace {

// The level line is in the map even when the level is the same. The time lines join only when
// minutes were added, so after a loss of minutes they stay as the host wrote them.
std::map<int, std::string> ReplacedLines(const DropFile& file, const CallerChange& change) {
    std::map<int, std::string> replaced;
    replaced[kLevelLine] = std::to_string(change.newLevel);
    if (change.MinutesAdded() > 0) {
        replaced[kSecondsLine] = std::to_string(std::int64_t{change.minutesAfter} * 60);
        replaced[kMinutesLine] = std::to_string(change.minutesAfter);
        // Checked on reading to be a whole number of the credits' range, and
        // kept in it, so that the file the host hands the next door reads.
        if (file.LongDoorSys())
            replaced[kTimeCreditsLine] = std::to_string(
                std::min(WholeNumber(file.Line(kTimeCreditsLine)) + change.MinutesAdded(), kMaxTimeCredits));
    }
    return replaced;
}

}  // namespace

std::vector<RewrittenLine> DoorSysRewrites(const DropFile& file, const CallerChange& change) {
    std::vector<RewrittenLine> lines;
    for (const auto& [number, now] : ReplacedLines(file, change)) lines.push_back({number, std::string(file.Line(number)), now});
    return lines;
}

std::string RewrittenDoorSys(const DropFile& file, const CallerChange& change) {
    const std::map<int, std::string> replaced = ReplacedLines(file, change);
    std::string bytes;
    bytes.reserve(file.bytes.size() + 16);
    // Walks the lines the file has, so a replaced number past the last line adds nothing.
    for (int number = 1; number <= file.LineCount(); ++number) {
        const DropLine& line = file.lines[static_cast<std::size_t>(number - 1)];
        const auto it = replaced.find(number);
        if (it == replaced.end()) {
            bytes.append(file.bytes, line.start, line.next - line.start);
            continue;
        }
        bytes += it->second;
        // Copies just the old line end. For "30\r\n" with start 100, length 2 and next 104, the
        // two bytes from 102 on follow the new text; a file with bare line feeds keeps those.
        bytes.append(file.bytes, line.start + line.length, line.next - line.start - line.length);
    }
    return bytes;
}

std::optional<std::string> HeldValueWarning(const DropFile& file, const CallerChange& change) {
    if (change.MinutesAdded() <= 0 || !file.LongDoorSys()) return std::nullopt;
    const std::int64_t credits = WholeNumber(file.Line(kTimeCreditsLine));
    // The limit is 32767 * 60 = 1966020: credits of 1966000 and 20 minutes land on it and give no
    // warning, while 30 minutes make 1966030 and do.
    if (credits + change.MinutesAdded() <= kMaxTimeCredits) return std::nullopt;
    return file.path.string() + ":" + std::to_string(kTimeCreditsLine) + ": the time credits " + std::to_string(credits) +
           " and the " + std::to_string(change.MinutesAdded()) + " minutes added are held at " +
           std::to_string(kMaxTimeCredits) + ", the most a DOOR.SYS is read with";
}

std::string ModUserText(const CallerChange& change) {
    std::string text;
    for (int number = 1; number <= kModUserLines; ++number) {
        if (number == 2 && change.newLevel != change.oldLevel) text += std::to_string(change.newLevel);
        if (number == kModUserLines && change.MinutesAdded() != 0) text += std::to_string(change.MinutesAdded());
        text += "\r\n";
    }
    return text;
}

bool FileStamp::SameFileAs(const FileStamp& other) const {
    return link == other.link && device == other.device && inode == other.inode && size == other.size &&
           modifiedNanoseconds == other.modifiedNanoseconds && mode == other.mode;
}

HostResult<std::optional<FileStamp>> StampOf(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        // Only a missing file is an ordinary answer; any other error is a failure, so that it is
        // not taken for absence.
        if (errno == ENOENT) return std::optional<FileStamp>();
        return SystemFailure(path, "read", errno);
    }
    return std::optional<FileStamp>(FileStamp{
        .link = S_ISLNK(status.st_mode),
        .device = static_cast<std::uint64_t>(status.st_dev),
        .inode = static_cast<std::uint64_t>(status.st_ino),
        .size = static_cast<std::int64_t>(status.st_size),
        .modifiedNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
        .mode = static_cast<std::uint32_t>(status.st_mode),
    });
}

namespace {

// Set-user-ID, set-group-ID and sticky bits never pass to a file written back.
constexpr mode_t kPermissionBits = 0777;

Failure LeftAlone(const std::filesystem::path& path, const char* why) {
    return Failure{0, path.string() + " was left as it is: " + why};
}

HostStatus WriteInPlace(const std::filesystem::path& path, const std::string& bytes, mode_t mode) {
    std::filesystem::path beside = path;
    beside += ".tolvane-XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a buffer it may change, and the
    // rename and unlink below use the result. The file lies beside the target because rename
    // cannot cross file systems.
    std::string name = beside.string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return SystemFailure(beside.parent_path(), "write a file in", errno);
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size() && error == 0) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno != EINTR) error = errno;
        if (wrote > 0) done += static_cast<std::size_t>(wrote);
    }
    // mkstemp makes the file with mode 0600; without this step a host running as another user
    // could not read it.
    if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(name.c_str(), path.c_str()) != 0) error = errno;
    // The rename is the last step, so after a failure the target is still the old file and only
    // the one beside it has to go.
    if (error != 0) {
        ::unlink(name.c_str());
        return SystemFailure(path, "write", error);
    }
    return Done{};
}

}  // namespace

HostStatus ReplaceFile(const std::filesystem::path& path, const std::string& bytes) {
    mode_t mode = 0644;
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) mode = status.st_mode & kPermissionBits;
    return WriteInPlace(path, bytes, mode);
}

HostStatus WriteBackFile(const std::filesystem::path& path, const std::string& bytes,
                         const std::optional<FileStamp>& asRead) {
    HostResult<std::optional<FileStamp>> now = StampOf(path);
    if (!now) return now.Error();
    if (asRead && asRead->link) return LeftAlone(path, "it is a link");
    if (*now && (*now)->link) return LeftAlone(path, "it is now a link");
    // A file that has gone since it was read has no stamp now and counts as changed, so it is not
    // made anew.
    if (asRead && !(*now && (*now)->SameFileAs(*asRead))) return LeftAlone(path, "it changed under the door");
    const FileStamp* replaced = asRead ? &*asRead : (*now ? &**now : nullptr);
    return WriteInPlace(path, bytes, replaced ? (replaced->mode & kPermissionBits) : 0644);
}

}  // namespace tolvane::host::door
