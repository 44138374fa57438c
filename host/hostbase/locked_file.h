// A file held under an exclusive flock for one read or write, as BBS
// packages that keep their users in flat files lock them: taken with a
// bounded wait, given back when the hold ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "host/base/host_error.h"

namespace tolvane::host::hostbase {

class LockedFile {
public:
    enum class Mode { kRead, kReadWrite };

    // `path` opened in `mode` and locked; fails of kind kBusy when another
    // process keeps its lock for longer than `wait`, and with the system's
    // error when it cannot be opened.
    static HostResult<LockedFile> Open(const std::filesystem::path& path, Mode mode, std::chrono::milliseconds wait);

    LockedFile(LockedFile&& other) noexcept;
    LockedFile& operator=(LockedFile&& other) = delete;
    LockedFile(const LockedFile&) = delete;
    ~LockedFile();

    std::uint64_t Size() const;
    // `size` bytes at `offset`; fewer only at the end of the file.
    HostResult<std::string> ReadAt(std::uint64_t offset, std::size_t size) const;
    // `bytes` at `offset`, on the disk before it returns.
    HostStatus WriteAt(std::uint64_t offset, const std::string& bytes);

private:
    explicit LockedFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace tolvane::host::hostbase
