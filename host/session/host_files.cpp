/*
 * Does a run's file work, either on the disk or in memory laid over it. DiskFiles hands its calls
 * to the system and the base helpers. DryRunFiles gives out streams and descriptors on anonymous
 * memory files and copies their bytes into written_, under the file's path, at the opening and
 * again at the close. Its lookups consult removed_ and written_ before the disk, and a path stands
 * in at most one of the two: Keep takes it out of removed_, Remove takes it out of written_.
 * Failures carry errno values in both classes, so a caller can treat them alike.
 */
#include "host/session/host_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "host/session/host_log.h"

namespace tolvane::host::session {
namespace {

// A single write may take fewer bytes than it was offered, so the loop goes on from where the last
// one stopped. A step of 0 counts as a failure, since repeating it might never end; empty input
// succeeds without a write.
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

// The bytes of a memory file from its start.
HostResult<std::string> ReadMemoryFile(int fd) {
    std::string bytes;
    char block[4096];
    // pread leaves the descriptor's own position alone, so reading the file back doesn't move the
    // place where the next write goes. A file of 5000 bytes arrives as 4096, then 904, then a step
    // of 0 that ends the loop.
    for (off_t offset = 0;;) {
        const ssize_t step = ::pread(fd, block, sizeof block, offset);
        if (step < 0 && errno == EINTR) continue;
        if (step < 0) return base::FileFailure(errno);
        if (step == 0) return bytes;
        bytes.append(block, static_cast<std::size_t>(step));
        offset += step;
    }
}

HostResult<int> NewMemoryFile() {
    // The name is only a label and need not be unique, so many of these files can be open at once.
    const int fd = ::memfd_create("tolvane-dry-run", MFD_CLOEXEC);
    if (fd < 0) return base::FileFailure(errno);
    return fd;
}

// Done, or the failure with the errno of the call that just failed.
HostStatus Succeeded(bool done) {
    if (!done) return base::FileFailure(errno);
    return Done{};
}

// Gives one spelling to paths that differ only in form, so that they meet in assumedDirectories_:
// "logs//x/../" becomes "logs/" and then "logs". The work is on the text alone and resolves no
// links. The size test keeps the root "/" from becoming empty.
std::string DirectoryKey(const std::filesystem::path& directory) {
    std::string key = directory.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

}  // namespace

// --- The disk --------------------------------------------------------------------

HostResult<std::FILE*> DiskFiles::OpenStream(const std::string& path, const std::string& mode) {
    if (mode != "rb" && mode != "wb") return base::FileFailure(EINVAL);
    const bool writing = mode == "wb";
    // Read only a regular file; create without following a planted link.
    const HostResult<int> fd = writing ? base::CreateForWriting(path, 0644) : base::OpenRegularForReading(path);
    if (!fd) return fd.Error();
    // On success the stream owns the descriptor, and fclose closes both. Until then the descriptor
    // is still this function's to close.
    std::FILE* stream = ::fdopen(*fd, mode.c_str());
    if (stream == nullptr) {
        // The failure is built before the close, which may change errno.
        const Failure failure = base::FileFailure(errno);
        ::close(*fd);
        return failure;
    }
    return stream;
}

HostStatus DiskFiles::CloseStream(std::FILE* stream) { return Succeeded(std::fclose(stream) == 0); }

// The file is emptied all the same, but at its close: emptying a file that
// holds data at once makes the file system free its blocks and find new
// ones, which costs more than the rest of a run's file work. The new bytes go
// over the old ones in place instead, and CloseHandle cuts off the rest. A
// link planted in its place is never followed.
HostResult<int> DiskFiles::CreateFile(const std::string& path, mode_t mode) {
    return base::OpenForOverwriting(path, mode);
}

HostStatus DiskFiles::CloseHandle(int handle) {
    struct stat status {};
    int error = 0;
    if (::fstat(handle, &status) == 0 && S_ISREG(status.st_mode)) {
        // The position after the last write is the length to keep. With 300 bytes written over an
        // old 1000, the size is still 1000 and the position 300, so the file is cut to 300. Equal
        // numbers need no cut.
        const off_t written = ::lseek(handle, 0, SEEK_CUR);
        if (written < 0 || (written != status.st_size && ::ftruncate(handle, written) != 0)) error = errno;
    }
    // The descriptor is closed even when the cut failed, and the earlier error is the one
    // reported.
    if (::close(handle) != 0 && error == 0) error = errno;
    if (error != 0) return base::FileFailure(error);
    return Done{};
}

HostStatus DiskFiles::Remove(const std::string& path) { return Succeeded(::unlink(path.c_str()) == 0); }

HostResult<bool> DiskFiles::FindFile(const std::string& path) {
    struct stat status {};
    // Anything but a directory counts as found, a FIFO or a device included; Read is stricter.
    if (::stat(path.c_str(), &status) == 0) return !S_ISDIR(status.st_mode);
    const Failure failure = base::FileFailure(errno);
    if (base::IsMissing(failure)) return false;
    return failure;
}

HostResult<std::string> DiskFiles::Read(const std::string& path, std::uint64_t limit) {
    return base::ReadRegularFile(path, limit);
}

bool DiskFiles::AppendLogLine(const std::string& path, std::string_view line) {
    return session::AppendLogLine(path, line);
}

// --- A dry run -------------------------------------------------------------------

DryRunFiles::~DryRunFiles() {
    // fclose closes the memory file beneath the stream as well, so the descriptors in streams_ get
    // no close of their own. Nothing is copied to written_ here.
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

// Asks in the order in which a real open would run into trouble: the folder first, then the file.
// An assumed directory answers 0 at once, because it may not be on the disk to be asked about.
int DryRunFiles::WriteRefusal(const std::string& path) const {
    const std::filesystem::path file(path);
    // A bare name such as "notes.txt" has an empty parent path; "." stands for it.
    const std::string parent = DirectoryKey(file.parent_path().empty() ? "." : file.parent_path());
    if (assumedDirectories_.contains(parent)) return 0;
    struct stat status {};
    if (::stat(parent.c_str(), &status) != 0) return errno;
    if (!S_ISDIR(status.st_mode)) return ENOTDIR;
    if (::access(parent.c_str(), W_OK) != 0) return errno;
    // A file that is not there yet can be created, as its folder has just proved writable.
    if (::stat(path.c_str(), &status) != 0) return 0;
    if (S_ISDIR(status.st_mode)) return EISDIR;
    return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

HostStatus DryRunFiles::Keep(const Pending& pending) {
    HostResult<std::string> bytes = ReadMemoryFile(pending.fd);
    if (!bytes) return bytes.Error();
    // The memory file holds the whole content, so it replaces whatever an earlier write of the
    // same path left.
    written_[pending.path] = std::move(*bytes);
    removed_.erase(pending.path);
    return Done{};
}

HostResult<std::FILE*> DryRunFiles::OpenStream(const std::string& path, const std::string& mode) {
    if (mode == "rb") {
        // This comes before the disk is asked, because the disk still has the file that the run
        // removed.
        if (removed_.contains(path)) return base::FileFailure(ENOENT);
        const std::optional<std::string> stored = Stored(path);
        if (!stored) return disk_.OpenStream(path, mode);
        // Each reader gets a copy of its own, so writing the path again doesn't change a stream
        // already open.
        const HostResult<int> fd = NewMemoryFile();
        if (!fd) return fd.Error();
        std::FILE* stream = nullptr;
        // WriteAll leaves the position at the end; without the seek back, the first read would
        // find the end of the file.
        if (WriteAll(*fd, *stored) && ::lseek(*fd, 0, SEEK_SET) == 0) stream = ::fdopen(*fd, "rb");
        if (stream == nullptr) {
            const Failure failure = base::FileFailure(errno);
            ::close(*fd);
            return failure;
        }
        return stream;
    }
    if (mode != "wb") return base::FileFailure(EINVAL);
    if (const int refusal = WriteRefusal(path); refusal != 0) return base::FileFailure(refusal);
    // Opening for writing empties the file at once, as on the disk.
    const HostResult<int> fd = NewMemoryFile();
    if (!fd) return fd.Error();
    std::FILE* stream = ::fdopen(*fd, "wb");
    if (stream == nullptr) {
        const Failure failure = base::FileFailure(errno);
        ::close(*fd);
        return failure;
    }
    const Pending pending{path, *fd};
    // Stores the still empty file under its path, so that it exists for lookups from the opening
    // on.
    if (const HostStatus kept = Keep(pending); !kept) {
        std::fclose(stream);
        return kept.Error();
    }
    streams_.emplace(stream, pending);
    return stream;
}

HostStatus DryRunFiles::CloseStream(std::FILE* stream) {
    const auto found = streams_.find(stream);
    // Streams opened for reading are not in streams_, so closing one stores nothing.
    if (found == streams_.end()) return Succeeded(std::fclose(stream) == 0);
    const Pending pending = found->second;
    streams_.erase(found);
    // The order matters: the flush moves buffered bytes into the memory file, Keep reads them
    // through the descriptor, and only then may fclose close that descriptor.
    HostStatus kept = Succeeded(std::fflush(stream) == 0);
    if (kept) kept = Keep(pending);
    const HostStatus closed = Succeeded(std::fclose(stream) == 0);
    return kept ? closed : kept;
}

HostResult<int> DryRunFiles::CreateFile(const std::string& path, mode_t) {
    if (const int refusal = WriteRefusal(path); refusal != 0) return base::FileFailure(refusal);
    const HostResult<int> fd = NewMemoryFile();
    if (!fd) return fd;
    const Pending pending{path, *fd};
    if (const HostStatus kept = Keep(pending); !kept) {
        ::close(*fd);
        return kept.Error();
    }
    handles_.emplace(*fd, pending);
    return fd;
}

HostStatus DryRunFiles::CloseHandle(int handle) {
    const auto found = handles_.find(handle);
    // A number that CreateFile did not give out, or one closed already, is refused without
    // touching the descriptor.
    if (found == handles_.end()) return base::FileFailure(EBADF);
    const Pending pending = found->second;
    handles_.erase(found);
    const HostStatus kept = Keep(pending);
    const HostStatus closed = Succeeded(::close(handle) == 0);
    return kept ? closed : kept;
}

HostStatus DryRunFiles::Remove(const std::string& path) {
    if (removed_.contains(path)) return base::FileFailure(ENOENT);
    // A file may be both in written_ and on the disk. Dropping only the written copy would let the
    // disk's old one show through, so removed_ hides that one too. A file that the run itself
    // created needs no entry there.
    const bool wasWritten = written_.erase(path) == 1;
    const bool onDisk = disk_.IsFile(path);
    if (onDisk) removed_.insert(path);
    if (!wasWritten && !onDisk) return base::FileFailure(ENOENT);
    return Done{};
}

HostResult<bool> DryRunFiles::FindFile(const std::string& path) {
    if (written_.contains(path)) return true;
    if (removed_.contains(path)) return false;
    return disk_.FindFile(path);
}

HostResult<std::string> DryRunFiles::Read(const std::string& path, std::uint64_t limit) {
    if (removed_.contains(path)) return base::FileFailure(ENOENT);
    std::optional<std::string> stored = Stored(path);
    if (!stored) return disk_.Read(path, limit);
    // The limit holds for kept bytes as well; a file of exactly that size still passes.
    if (stored->size() > limit) return base::FileFailure(EFBIG);
    return std::move(*stored);
}

bool DryRunFiles::AppendLogLine(const std::string&, std::string_view line) {
    logLines_.emplace_back(line);
    return true;
}

// The set is ordered, so the paths come out sorted, not in the order of removal.
std::vector<std::string> DryRunFiles::Removed() const { return {removed_.begin(), removed_.end()}; }

}  // namespace tolvane::host::session
