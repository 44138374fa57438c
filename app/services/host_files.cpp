/*
 * Carries out file work in two ways: DiskFiles acts on the file system, while DryRunFiles keeps
 * what is written in memory and only notes what would be removed. In a dry run a file opened for
 * writing is a memory file whose bytes enter written_ at its opening and again at its closing, and
 * later reads look there before the disk. A path is never in written_ and removed_ at once:
 * storing it clears the removal, and removing it drops the stored bytes.
 */
#include "services/host_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "log/host_log.h"

namespace tolvane::services {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t step = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (step < 0 && errno == EINTR) continue;
        if (step <= 0) return false;
        written += static_cast<std::size_t>(step);
    }
    return true;
}

// The bytes of a memory file from its start, or nullopt on a read error.
std::optional<std::string> ReadMemoryFile(int fd) {
    // pread is given its own offset and leaves the descriptor's position alone, so a file can be
    // read here while it is still open for writing. 5000 bytes arrive as 4096, then 904, then 0,
    // which ends the loop.
    std::string bytes;
    char block[4096];
    for (off_t offset = 0;;) {
        const ssize_t step = ::pread(fd, block, sizeof block, offset);
        if (step < 0 && errno == EINTR) continue;
        if (step < 0) return std::nullopt;
        if (step == 0) return bytes;
        bytes.append(block, static_cast<std::size_t>(step));
        offset += step;
    }
}

int NewMemoryFile() { return ::memfd_create("tolvane-dry-run", MFD_CLOEXEC); }

// One directory should give one key however it is spelled: "out/x/../" becomes "out/" and then
// "out", while "/" stays as it is. Links are not resolved.
std::string DirectoryKey(const std::filesystem::path& directory) {
    std::string key = directory.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

}  // namespace

// --- The disk --------------------------------------------------------------------

std::FILE* DiskFiles::OpenStream(const std::string& path, const std::string& mode) {
    if (mode != "rb" && mode != "wb") return nullptr;
    const bool writing = mode == "wb";
    // Read only a regular file; create without following a planted link.
    const int fd = writing ? files::CreateForWriting(path, 0644) : files::OpenRegularForReading(path);
    if (fd < 0) return nullptr;
    std::FILE* stream = ::fdopen(fd, mode.c_str());
    if (stream == nullptr) {
        // Closing may change errno, and the caller needs the reason fdopen failed.
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return stream;
}

int DiskFiles::CloseStream(std::FILE* stream) { return std::fclose(stream) == 0 ? 0 : -1; }

// The file is emptied all the same, but at its close: emptying a file that
// holds data at once makes the file system free its blocks and find new
// ones, which costs more than the rest of a run's file work. The new bytes go
// over the old ones in place instead, and CloseHandle cuts off the rest. A
// link planted in its place is never followed.
int DiskFiles::CreateFile(const std::string& path, mode_t mode) { return files::OpenForOverwriting(path, mode); }

// The position at closing counts as the file's new length, so the caller must leave it at the end
// of what it wrote. Over an old file of 100 bytes, 40 new ones leave the position at 40 and the
// last 60 are cut off; after 120 the size is already 120 and nothing is cut.
int DiskFiles::CloseHandle(int handle) {
    struct stat status {};
    bool cut = true;
    if (::fstat(handle, &status) == 0 && S_ISREG(status.st_mode)) {
        const off_t written = ::lseek(handle, 0, SEEK_CUR);
        cut = written >= 0 && (written == status.st_size || ::ftruncate(handle, written) == 0);
    }
    const bool closed = ::close(handle) == 0;
    return cut && closed ? 0 : -1;
}

int DiskFiles::RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : -1; }

// Follows links, and counts whatever is not a directory as a file, a device included.
bool DiskFiles::IsFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

files::FileRead DiskFiles::Read(const std::string& path, std::uint64_t limit) {
    return files::ReadRegularFile(path, limit);
}

bool DiskFiles::AppendLogLine(const std::string& path, std::string_view line) {
    return log::AppendLogLine(path, line);
}

// --- A dry run -------------------------------------------------------------------

DryRunFiles::~DryRunFiles() {
    for (auto& [stream, pending] : streams_) std::fclose(stream);
    for (auto& [handle, pending] : handles_) ::close(handle);
}

std::optional<std::string> DryRunFiles::Stored(const std::string& path) const {
    if (const auto found = written_.find(path); found != written_.end()) return found->second;
    return std::nullopt;
}

void DryRunFiles::AssumeDirectory(const std::string& directory) {
    assumedDirectories_.insert(DirectoryKey(directory));
}

// An assumed directory is accepted before the disk is asked, since it need not exist there.
// Otherwise the parent must be a writable directory, and the file either absent or writable
// itself. A bare name such as "notes.txt" has no parent, so "." takes its place.
bool DryRunFiles::Writable(const std::string& path) const {
    const std::filesystem::path file(path);
    const std::string parent = DirectoryKey(file.parent_path().empty() ? "." : file.parent_path());
    if (assumedDirectories_.contains(parent)) return true;
    struct stat status {};
    if (::stat(parent.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || ::access(parent.c_str(), W_OK) != 0)
        return false;
    if (::stat(path.c_str(), &status) != 0) return true;
    return !S_ISDIR(status.st_mode) && ::access(path.c_str(), W_OK) == 0;
}

// Called at opening, it stores an empty file, so the path exists and reads as empty before
// anything is written; at closing it replaces that with the full content.
bool DryRunFiles::Keep(const Pending& pending) {
    const std::optional<std::string> bytes = ReadMemoryFile(pending.fd);
    if (!bytes) return false;
    written_[pending.path] = *bytes;
    removed_.erase(pending.path);
    return true;
}

std::FILE* DryRunFiles::OpenStream(const std::string& path, const std::string& mode) {
    if (mode == "rb") {
        if (removed_.contains(path)) return nullptr;
        const std::optional<std::string> stored = Stored(path);
        if (!stored) return disk_.OpenStream(path, mode);
        // The reader gets a copy of its own, which later writes to the path do not change. It is
        // not entered in streams_, and that tells CloseStream there is nothing to keep.
        const int fd = NewMemoryFile();
        if (fd < 0) return nullptr;
        std::FILE* stream = nullptr;
        // Writing left the position at the end; without going back to the start the reader would
        // find no bytes.
        if (WriteAll(fd, *stored) && ::lseek(fd, 0, SEEK_SET) == 0) stream = ::fdopen(fd, "rb");
        if (stream == nullptr) ::close(fd);
        return stream;
    }
    if (mode != "wb" || !Writable(path)) return nullptr;
    // Opening for writing empties the file at once, as on the disk.
    const int fd = NewMemoryFile();
    if (fd < 0) return nullptr;
    std::FILE* stream = ::fdopen(fd, "wb");
    if (stream == nullptr) {
        ::close(fd);
        return nullptr;
    }
    const Pending pending{path, fd};
    if (!Keep(pending)) {
        std::fclose(stream);
        return nullptr;
    }
    streams_.emplace(stream, pending);
    return stream;
}

int DryRunFiles::CloseStream(std::FILE* stream) {
    const auto found = streams_.find(stream);
    if (found == streams_.end()) return std::fclose(stream) == 0 ? 0 : -1;
    const Pending pending = found->second;
    streams_.erase(found);
    // Keep sees only what has reached the memory file, so the stream's buffer must be flushed
    // first.
    const bool flushed = std::fflush(stream) == 0;
    const bool kept = flushed && Keep(pending);
    const bool closed = std::fclose(stream) == 0;
    return kept && closed ? 0 : -1;
}

int DryRunFiles::CreateFile(const std::string& path, mode_t) {
    if (!Writable(path)) return -1;
    const int fd = NewMemoryFile();
    if (fd < 0) return -1;
    const Pending pending{path, fd};
    if (!Keep(pending)) {
        ::close(fd);
        return -1;
    }
    handles_.emplace(fd, pending);
    return fd;
}

int DryRunFiles::CloseHandle(int handle) {
    const auto found = handles_.find(handle);
    if (found == handles_.end()) return -1;
    const Pending pending = found->second;
    handles_.erase(found);
    const bool kept = Keep(pending);
    return ::close(handle) == 0 && kept ? 0 : -1;
}

// A file written over one on the disk counts twice: its stored bytes go and its path is noted as
// removed. One that existed only in this run is just forgotten. A second removal fails, as unlink
// would.
int DryRunFiles::RemoveFile(const std::string& path) {
    if (removed_.contains(path)) return -1;
    const bool wasWritten = written_.erase(path) == 1;
    const bool onDisk = disk_.IsFile(path);
    if (onDisk) removed_.insert(path);
    return wasWritten || onDisk ? 0 : -1;
}

bool DryRunFiles::IsFile(const std::string& path) {
    if (written_.contains(path)) return true;
    return !removed_.contains(path) && disk_.IsFile(path);
}

files::FileRead DryRunFiles::Read(const std::string& path, std::uint64_t limit) {
    files::FileRead read;
    if (removed_.contains(path)) {
        read.error = ENOENT;
    } else if (std::optional<std::string> stored = Stored(path)) {
        if (stored->size() > limit)
            read.error = EFBIG;
        else
            read.bytes = std::move(stored);
    } else {
        read = disk_.Read(path, limit);
    }
    return read;
}

bool DryRunFiles::AppendLogLine(const std::string&, std::string_view line) {
    logLines_.emplace_back(line);
    return true;
}

std::vector<std::string> DryRunFiles::Removed() const { return {removed_.begin(), removed_.end()}; }

}  // namespace tolvane::services
