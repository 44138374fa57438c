#include "files/regular_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvane::files {
namespace {

// O_NONBLOCK keeps the open itself from waiting on a FIFO or a device; once
// the file is known to be regular the flag has no further effect, and is
// cleared all the same.
int CheckedRegular(int fd, off_t* size = nullptr) {
    if (fd < 0) return -1;
    struct stat status {};
    const int error = ::fstat(fd, &status) != 0 ? errno : (S_ISREG(status.st_mode) ? 0 : EINVAL);
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (size != nullptr) *size = status.st_size;
    return fd;
}

int CreateWith(const std::string& path, unsigned mode, int extraFlags, bool empty = true) {
    off_t size = 0;
    const int fd = CheckedRegular(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | extraFlags, static_cast<mode_t>(mode)),
        &size);
    // A file that is already empty, as a newly made one is, is left alone: on
    // ext4 emptying a file makes its close start writing it out at once, and
    // then removing it waits for that write and for the freed blocks, which
    // costs a run's MSGTMP more than all its other file work.
    if (fd >= 0 && empty && size > 0 && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

int OpenRegularForReading(const std::string& path) {
    return CheckedRegular(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

int CreateForWriting(const std::string& path, unsigned mode) { return CreateWith(path, mode, O_NOFOLLOW); }

int OpenForOverwriting(const std::string& path, unsigned mode) { return CreateWith(path, mode, O_NOFOLLOW, false); }

int CreateOrEmptyRegular(const std::string& path, unsigned mode) { return CreateWith(path, mode, 0); }

FileRead ReadRegularFile(const std::string& path, std::uint64_t limit) {
    FileRead read;
    const int fd = OpenRegularForReading(path);
    if (fd < 0) {
        read.error = errno;
        return read;
    }
    std::string bytes;
    char block[65536];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            read.error = errno;
            break;
        }
        if (got == 0) {
            read.bytes = std::move(bytes);
            break;
        }
        if (bytes.size() + static_cast<std::uint64_t>(got) > limit) {
            read.error = EFBIG;
            break;
        }
        bytes.append(block, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return read;
}

std::string ReadErrorText(int error) {
    if (error == EFBIG) return "larger than the host's limit of " + std::to_string(kMaxBodyBytes) + " bytes";
    if (error == EINVAL) return "not a regular file";
    return std::strerror(error);
}

}  // namespace tolvane::files
