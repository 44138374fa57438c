// Where the module's files and the host's log lines go. On disk they are the
// real thing; a dry run keeps every write in memory, laid over the disk,
// which it only reads. The session makes every such effect through here.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/regular_files.h"

namespace tolvane::host::session {

class HostFiles {
public:
    virtual ~HostFiles() = default;

    // A stream in mode "rb" or "wb".
    virtual HostResult<std::FILE*> OpenStream(const std::string& path, const std::string& mode) = 0;
    // Closes a stream of OpenStream; fails when its data could not be kept.
    virtual HostStatus CloseStream(std::FILE* stream) = 0;
    // A descriptor for writing a file anew (once closed, the file holds what
    // was written and nothing else).
    virtual HostResult<int> CreateFile(const std::string& path, mode_t mode) = 0;
    // Closes a descriptor of CreateFile.
    virtual HostStatus CloseHandle(int handle) = 0;
    virtual HostStatus Remove(const std::string& path) = 0;
    // Whether a file that is not a directory is there; the failure when that
    // cannot be told (a folder on its path that cannot be searched), which a
    // run may not take for a missing file.
    virtual HostResult<bool> FindFile(const std::string& path) = 0;
    // True for a file that exists and is not a directory.
    bool IsFile(const std::string& path) {
        const HostResult<bool> found = FindFile(path);
        return found && *found;
    }
    // The whole file, at most `limit` bytes: only a regular file is read,
    // never a FIFO or a device.
    virtual HostResult<std::string> Read(const std::string& path, std::uint64_t limit) = 0;
    // Adds one line to the log; false when it could not be written.
    virtual bool AppendLogLine(const std::string& path, std::string_view line) = 0;
};

// The files of the BBS directory themselves.
class DiskFiles : public HostFiles {
public:
    HostResult<std::FILE*> OpenStream(const std::string& path, const std::string& mode) override;
    HostStatus CloseStream(std::FILE* stream) override;
    HostResult<int> CreateFile(const std::string& path, mode_t mode) override;
    HostStatus CloseHandle(int handle) override;
    HostStatus Remove(const std::string& path) override;
    HostResult<bool> FindFile(const std::string& path) override;
    HostResult<std::string> Read(const std::string& path, std::uint64_t limit) override;
    bool AppendLogLine(const std::string& path, std::string_view line) override;
};

// A dry run's files: what the run writes or removes stays here, and reads
// see it; every other file is read from the disk, which is never written.
class DryRunFiles : public HostFiles {
public:
    DryRunFiles() = default;
    ~DryRunFiles() override;
    DryRunFiles(const DryRunFiles&) = delete;
    DryRunFiles& operator=(const DryRunFiles&) = delete;

    HostResult<std::FILE*> OpenStream(const std::string& path, const std::string& mode) override;
    HostStatus CloseStream(std::FILE* stream) override;
    HostResult<int> CreateFile(const std::string& path, mode_t mode) override;
    HostStatus CloseHandle(int handle) override;
    HostStatus Remove(const std::string& path) override;
    HostResult<bool> FindFile(const std::string& path) override;
    HostResult<std::string> Read(const std::string& path, std::uint64_t limit) override;
    bool AppendLogLine(const std::string& path, std::string_view line) override;

    // A directory the host would have made for the run: files may be
    // written in it as in one on the disk.
    void AssumeDirectory(const std::string& directory);

    // The files the run would have left, with their bytes.
    const std::map<std::string, std::string>& Written() const { return written_; }
    // The files of the disk that the run would have removed.
    std::vector<std::string> Removed() const;
    // The lines the log would have received.
    const std::vector<std::string>& LogLines() const { return logLines_; }

private:
    // A file being written: an anonymous memory file, kept at its close.
    struct Pending {
        std::string path;
        int fd = -1;
    };

    std::optional<std::string> Stored(const std::string& path) const;
    HostStatus Keep(const Pending& pending);
    // Why the disk would not let the run write `path`, as the open there
    // would fail; 0 when it would.
    int WriteRefusal(const std::string& path) const;

    DiskFiles disk_;
    std::map<std::string, std::string> written_;
    std::set<std::string> removed_;  // removed, and not written again since
    std::set<std::string> assumedDirectories_;
    std::map<std::FILE*, Pending> streams_;
    std::map<int, Pending> handles_;
    std::vector<std::string> logLines_;
};

}  // namespace tolvane::host::session
