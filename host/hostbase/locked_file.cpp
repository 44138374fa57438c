/*
 * Keeps a file open under an exclusive flock for as long as a LockedFile lives. Open returns an
 * object only once the lock is held, and the destructor gives it back. The lock is advisory: it
 * holds off only processes that take flock too.
 */
#include "host/hostbase/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace tolvane::host::hostbase {
namespace {

// The packages hold their lock for one record's read or write: a short
// poll loses nothing against them.
constexpr std::chrono::milliseconds kLockPoll{5};

Failure SystemFailure(int code) {
    return {code, std::strerror(code),
            code == ENOENT || code == ENOTDIR ? FailureKind::kNotFound : FailureKind::kOther};
}

}  // namespace

HostResult<LockedFile> LockedFile::Open(const std::filesystem::path& path, Mode mode, std::chrono::milliseconds wait) {
    // O_NOFOLLOW refuses a symbolic link as the last part of the path. O_NONBLOCK keeps the open
    // from hanging on a FIFO, which the regular file test then turns away.
    const int flags = (mode == Mode::kRead ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return SystemFailure(errno);
    // From here the object owns the descriptor, so each early return closes it.
    LockedFile file(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return SystemFailure(errno);
    if (!S_ISREG(status.st_mode)) return Failure{EINVAL, "not a regular file"};
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Exclusive even for kRead, so readers also wait for each other. The deadline is looked at
    // after a failed try: a wait of 0 still makes one attempt.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return SystemFailure(errno);
        if (std::chrono::steady_clock::now() >= deadline)
            return Failure::Busy("locked by another process for more than " + std::to_string(wait.count()) + " ms");
        std::this_thread::sleep_for(kLockPoll);
    }
    return file;
}

// The -1 left behind keeps the moved-from object's destructor from unlocking and closing the file
// under its new owner.
LockedFile::LockedFile(LockedFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

LockedFile::~LockedFile() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

// A failed fstat gives 0, the same as an empty file.
std::uint64_t LockedFile::Size() const {
    struct stat status {};
    return ::fstat(fd_, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

HostResult<std::string> LockedFile::ReadAt(std::uint64_t offset, std::size_t size) const {
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t read = ::pread(fd_, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return SystemFailure(errno);
        // End of file: 100 bytes asked at offset 950 of a 1000-byte file come back as 50, so
        // callers must check the length.
        if (read == 0) break;
        done += static_cast<std::size_t>(read);
    }
    bytes.resize(done);
    return bytes;
}

HostStatus LockedFile::WriteAt(std::uint64_t offset, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (written < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno and would loop forever, so it is reported as EIO. Bytes
        // written before a failure stay in the file.
        if (written <= 0) return SystemFailure(written < 0 ? errno : EIO);
        done += static_cast<std::size_t>(written);
    }
    if (::fdatasync(fd_) != 0) return SystemFailure(errno);
    return Done{};
}

}  // namespace tolvane::host::hostbase
