/*
 * Polls a non-blocking flock until it is won or the wait runs out. The open descriptor is itself
 * the lock: Take hands it to the NodeLock it returns, whose destructor closes it.
 */
#include "bbsdir/node_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "base/shown_text.h"

namespace tolvane::bbs {

HostResult<NodeLock> NodeLock::Take(const std::filesystem::path& nodeDir, std::uint16_t node,
                                    std::chrono::milliseconds wait) {
    const std::filesystem::path file = nodeDir / kFileName;
    // O_NOFOLLOW refuses a symlink in the place of LOCK, and O_CLOEXEC keeps an exec'd program
    // from inheriting the descriptor and holding the node on.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Saved first, since building the text may change errno.
        const int error = errno;
        return Failure{error, "cannot use the lock of node " + std::to_string(node) + ", " +
                                  text::ShownName(file.string()) + ": " + std::strerror(error)};
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return NodeLock(fd);
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            ::close(fd);
            return Failure{error, "cannot lock node " + std::to_string(node) + ": " + std::strerror(error)};
        }
        // Tested after an attempt, so a wait of 0 still tries once.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return Failure{0, "node " + std::to_string(node) + " is busy: another run holds it"};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

NodeLock::~NodeLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace tolvane::bbs
