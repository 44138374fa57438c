#include "host/base/regular_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvane::host::base {
namespace {

// The descriptor, or the failure with the errno of the call that just failed.
HostResult<int> Descriptor(int fd) {
    if (fd < 0) return FileFailure(errno);
    return fd;
}

// O_NONBLOCK keeps the open itself from waiting on a FIFO or a device; once
// the file is known to be regular the flag has no further effect, and is
// cleared all the same.
HostResult<int> CheckedRegular(HostResult<int> opened, off_t* size = nullptr) {
    if (!opened) return opened;
    const int fd = *opened;
    struct stat status {};
    const int error = ::fstat(fd, &status) != 0 ? errno : (S_ISREG(status.st_mode) ? 0 : EINVAL);
    if (error != 0) {
        ::close(fd);
        return FileFailure(error);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (size != nullptr) *size = status.st_size;
    return fd;
}

HostResult<int> CreateWith(int folder, const std::string& path, unsigned mode, int extraFlags, bool empty = true) {
    off_t size = 0;
    HostResult<int> fd = CheckedRegular(
        Descriptor(::openat(folder, path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | extraFlags,
                            static_cast<mode_t>(mode))),
        &size);
    // A file that is already empty, as a newly made one is, is left alone: on
    // ext4 emptying a file makes its close start writing it out at once, and
    // then removing it waits for that write and for the freed blocks, which
    // costs a run's MSGTMP more than all its other file work.
    if (fd && empty && size > 0 && ::ftruncate(*fd, 0) != 0) {
        const int error = errno;
        ::close(*fd);
        return FileFailure(error);
    }
    return fd;
}

}  // namespace

Failure FileFailure(int code) {
    if (code == EFBIG) return {code, "larger than the host's limit of " + std::to_string(kMaxBodyBytes) + " bytes"};
    if (code == EINVAL) return {code, "not a regular file"};
    if (code == ENOENT || code == ENOTDIR) return {code, std::strerror(code), FailureKind::kNotFound};
    return {code, std::strerror(code)};
}

HostResult<int> OpenRegularForReading(const std::string& path) {
    return CheckedRegular(Descriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)));
}

HostResult<int> CreateForWriting(const std::string& path, unsigned mode) { return CreateWith(AT_FDCWD, path, mode, O_NOFOLLOW); }

HostResult<int> OpenForOverwriting(const std::string& path, unsigned mode) {
    return CreateWith(AT_FDCWD, path, mode, O_NOFOLLOW, false);
}

HostResult<int> CreateOrEmptyRegular(const std::string& path, unsigned mode) {
    return CreateWith(AT_FDCWD, path, mode, 0);
}

HostResult<int> OpenForAppending(const std::string& path, unsigned mode) {
    return CheckedRegular(Descriptor(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode))));
}

HostResult<int> CreateInFolder(int folder, const std::string& name, unsigned mode) {
    return CreateWith(folder, name, mode, O_NOFOLLOW);
}

HostResult<std::string> ReadRegularFile(const std::string& path, std::uint64_t limit) {
    const HostResult<int> fd = OpenRegularForReading(path);
    if (!fd) return fd.Error();
    std::string bytes;
    int error = 0;
    char block[65536];
    for (;;) {
        const ssize_t got = ::read(*fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0) break;
        if (bytes.size() + static_cast<std::uint64_t>(got) > limit) {
            error = EFBIG;
            break;
        }
        bytes.append(block, static_cast<std::size_t>(got));
    }
    ::close(*fd);
    if (error == EFBIG) return Failure{error, "larger than the host's limit of " + std::to_string(limit) + " bytes"};
    if (error != 0) return FileFailure(error);
    return bytes;
}

}  // namespace tolvane::host::base
