#include "host/bbsdir/node_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "host/base/ascii_text.h"
#include "host/base/caller_busy.h"
#include "host/base/shown_text.h"

namespace tolvane::host::bbsdir {
namespace {

enum class LockTaken { kTaken, kBusy, kFailed };

// Takes the flock of `fd`, waiting up to `wait` while another holds it;
// `error` is set when it fails otherwise.
LockTaken LockWithin(int fd, std::chrono::milliseconds wait, int& error) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockTaken::kTaken;
        error = errno;
        if (error != EWOULDBLOCK && error != EINTR) return LockTaken::kFailed;
        if (std::chrono::steady_clock::now() >= deadline) return LockTaken::kBusy;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The FNV-1a hash of the name with ASCII letters folded, in hexadecimal: a
// file name for any caller's name, however long or strange.
std::string CallerKey(std::string_view name) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(base::LowerAscii(c));
        hash *= 1099511628211ull;
    }
    char key[17];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(hash));
    return key;
}

// The node the holder of a caller's lock wrote, when it has.
std::optional<std::uint16_t> HoldingNode(int fd) {
    char text[8] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return std::nullopt;
    unsigned node = 0;
    const auto [end, error] = std::from_chars(text, text + got, node);
    if (error != std::errc() || end == text || node < 1 || node > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(node);
}

// The caller's lock file in `callersDir`, made a folder of its own if need
// be: a link in its place is refused, as a node's folder is.
HostResult<int> OpenCallerLockFile(const std::filesystem::path& callersDir, std::string_view name) {
    if (::mkdir(callersDir.c_str(), 0755) != 0 && errno != EEXIST)
        return Failure{errno, "cannot create " + base::ShownName(callersDir.string()) + ": " + std::strerror(errno)};
    struct stat status {};
    if (::lstat(callersDir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return Failure{0, base::ShownName(callersDir.string()) + " is not a folder of its own"};
    const std::filesystem::path file = callersDir / (CallerKey(name) + ".LOCK");
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return Failure{errno, "cannot use the lock of caller " + base::ShownName(std::string(name)) + ", " +
                                  base::ShownName(file.string()) + ": " + std::strerror(errno)};
    return fd;
}

// Writes `node` into the lock file as its only text. A file that already
// holds it is left alone, and one that holds no more bytes is overwritten in
// place: truncating a file that holds data costs ext4 about a millisecond
// (the block freed in its journal, the file flushed at its close), which was
// a third of a run that changes nothing.
void WriteHoldingNode(int fd, std::uint16_t node) {
    const std::string text = std::to_string(node);
    char held[8] = {};
    const ssize_t got = ::pread(fd, held, sizeof held, 0);
    if (got == static_cast<ssize_t>(text.size()) && std::string_view(held, text.size()) == text) return;
    if (got >= 0 && got <= static_cast<ssize_t>(text.size())) {
        static_cast<void>(::pwrite(fd, text.data(), text.size(), 0));
        return;
    }
    if (::ftruncate(fd, 0) == 0) static_cast<void>(::pwrite(fd, text.data(), text.size(), 0));
}

}  // namespace

HostResult<CallerLock> CallerLock::Take(const std::filesystem::path& callersDir, std::string_view name,
                                        std::uint16_t node, std::chrono::milliseconds wait,
                                        const std::function<std::string()>& shownName) {
    const HostResult<int> fd = OpenCallerLockFile(callersDir, name);
    if (!fd) return fd.Error();
    int error = 0;
    switch (LockWithin(*fd, wait, error)) {
        case LockTaken::kTaken:
            // Only the line of a run that waits in vain reads it: a node not
            // written is "another node" there.
            WriteHoldingNode(*fd, node);
            return CallerLock(*fd);
        case LockTaken::kBusy: {
            const std::optional<std::uint16_t> holder = HoldingNode(*fd);
            ::close(*fd);
            return Failure::Busy(base::CallerBusyReason(shownName(), holder));
        }
        case LockTaken::kFailed: break;
    }
    ::close(*fd);
    return Failure{error, "cannot lock caller " + base::ShownName(std::string(name)) + ": " + std::strerror(error)};
}

CallerLock::~CallerLock() {
    if (fd_ >= 0) ::close(fd_);
}

HostResult<NodeLock> NodeLock::Take(const std::filesystem::path& nodeDir, std::uint16_t node,
                                    std::chrono::milliseconds wait) {
    const std::filesystem::path file = nodeDir / kFileName;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        return Failure{error, "cannot use the lock of node " + std::to_string(node) + ", " +
                                  base::ShownName(file.string()) + ": " + std::strerror(error)};
    }
    int error = 0;
    const LockTaken taken = LockWithin(fd, wait, error);
    if (taken == LockTaken::kTaken) return NodeLock(fd);
    ::close(fd);
    if (taken == LockTaken::kBusy)
        return Failure::Busy("node " + std::to_string(node) + " is busy: another run holds it");
    return Failure{error, "cannot lock node " + std::to_string(node) + ": " + std::strerror(error)};
}

NodeLock::~NodeLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace tolvane::host::bbsdir
