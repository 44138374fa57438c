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
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/base/host_error.h"

namespace tolvane::host::bbsdir {

class NodeLock {
public:
    // Takes the lock of `node`, whose folder is `nodeDir`, waiting up to
    // `wait` while another run holds it. Fails with "node N is busy" when it
    // stays held, or when the lock file cannot be used.
    static HostResult<NodeLock> Take(const std::filesystem::path& nodeDir, std::uint16_t node,
                                     std::chrono::milliseconds wait);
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

// One run per caller at a time on this machine: two runs of one caller on
// two nodes would each judge the row as it was before the other saved, and
// lower the caller twice. The lock is an flock, as the node's, on
// DIR/msgtmp/callers/<key>.LOCK, the key a hash of the caller's name with
// ASCII letters folded, so that every spelling of one caller takes one
// lock. The holder writes its node there for the line of a run that waits
// in vain.
class CallerLock {
public:
    // Takes the lock of the caller `name` for a run on `node`, waiting up to
    // `wait` while another run holds it. Fails with "caller NAME is in a run
    // on node N" when it stays held, NAME as `shownName` gives it, or when
    // the lock file cannot be used.
    static HostResult<CallerLock> Take(const std::filesystem::path& callersDir, std::string_view name,
                                       std::uint16_t node, std::chrono::milliseconds wait,
                                       const std::function<std::string()>& shownName);
    ~CallerLock();
    CallerLock(CallerLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    CallerLock(const CallerLock&) = delete;
    CallerLock& operator=(const CallerLock&) = delete;
    CallerLock& operator=(CallerLock&&) = delete;

private:
    explicit CallerLock(int fd) : fd_(fd) {}

    int fd_ = -1;
};

}  // namespace tolvane::host::bbsdir
