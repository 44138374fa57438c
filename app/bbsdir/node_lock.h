// One run per node at a time. Two runs on one node would share the node's
// MSGTMP and activity note and post each other's message bodies, so a run
// holds its node's lock from before it reads the caller until it has saved.
//
// The lock is an flock on DIR/msgtmp/<node>/LOCK: the system drops it when
// the process ends in any way, so a killed run never leaves its node locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <utility>

#include "base/host_error.h"

namespace tolvane::bbs {

class NodeLock {
public:
    // Takes the lock of `node`, whose folder is `nodeDir`, waiting up to
    // `wait` while another run holds it. Fails with "node N is busy" when it
    // stays held, or when the lock file cannot be used.
    static HostResult<NodeLock> Take(const std::filesystem::path& nodeDir, std::uint16_t node,
                                     std::chrono::milliseconds wait);
    // The same throwing HostError, for the callers that take one.
    NodeLock(const std::filesystem::path& nodeDir, std::uint16_t node, std::chrono::milliseconds wait)
        : NodeLock(Take(nodeDir, node, wait).OrThrow()) {}
    ~NodeLock();
    NodeLock(NodeLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    NodeLock(const NodeLock&) = delete;
    NodeLock& operator=(const NodeLock&) = delete;
    NodeLock& operator=(NodeLock&&) = delete;

    static constexpr const char* kFileName = "LOCK";

private:
    explicit NodeLock(int fd) : fd_(fd) {}

    int fd_ = -1;
};

}  // namespace tolvane::bbs
