// How the host opens the files a run reads and writes for the module.
//
// A read opens only a regular file: a FIFO, a device or a directory is a
// read failure at once, never a wait or an endless stream. A file the host
// creates is never reached through a symbolic link, so a link planted in its
// place cannot redirect the write to a file elsewhere.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include "host/base/host_error.h"

namespace tolvane::host::base {

// The largest message body the host takes: larger bodies fail the run.
inline constexpr std::uint64_t kMaxBodyBytes = 16u * 1024u * 1024u;

// The Failure of a file call that failed with the system's error `code`:
// its text, "not a regular file" for EINVAL, or "larger than the host's
// limit" for EFBIG; of kind kNotFound for ENOENT and ENOTDIR.
Failure FileFailure(int code);

// A descriptor open for reading on a regular file (EINVAL for a file that
// is not regular).
HostResult<int> OpenRegularForReading(const std::string& path);

// Creates `path`, or empties the regular file there, for writing. Refuses a
// symbolic link (ELOOP) and anything but a regular file (EINVAL).
HostResult<int> CreateForWriting(const std::string& path, unsigned mode);

// The same without emptying the file: the caller writes over the old bytes
// and cuts off the rest at its close.
HostResult<int> OpenForOverwriting(const std::string& path, unsigned mode);

// The same as CreateForWriting, following a symbolic link in the last part of the path: for
// files the person running the host names, such as the trace.
HostResult<int> CreateOrEmptyRegular(const std::string& path, unsigned mode);

// Opens, creating it if need be, the regular file at `path` for appending;
// a FIFO or a device there is refused at once (EINVAL), never waited on.
HostResult<int> OpenForAppending(const std::string& path, unsigned mode);

// The same as CreateForWriting, `name` taken in the open folder `folder`:
// the file lands in that folder even if a link replaces it meanwhile.
HostResult<int> CreateInFolder(int folder, const std::string& name, unsigned mode);

// The whole regular file at `path`; EFBIG past `limit` bytes.
HostResult<std::string> ReadRegularFile(const std::string& path, std::uint64_t limit);

// Whether a failed read found no file at all, as against one it could not read.
inline bool IsMissing(const Failure& failure) { return failure.kind == FailureKind::kNotFound; }

}  // namespace tolvane::host::base
