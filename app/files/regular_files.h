// How the host opens the files a run reads and writes for the module.
//
// A read opens only a regular file: a FIFO, a device or a directory is a
// read failure at once, never a wait or an endless stream. A file the host
// creates is never reached through a symbolic link, so a link planted in its
// place cannot redirect the write to a file elsewhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvane::files {

// The largest message body the host takes: larger bodies fail the run.
inline constexpr std::uint64_t kMaxBodyBytes = 16u * 1024u * 1024u;

// A descriptor open for reading on a regular file, or -1 with errno set
// (EINVAL for a file that is not regular).
int OpenRegularForReading(const std::string& path);

// Creates `path`, or empties the regular file there, for writing. Refuses a
// symbolic link (ELOOP) and anything but a regular file (EINVAL). Returns
// the descriptor or -1 with errno set.
int CreateForWriting(const std::string& path, unsigned mode);

// The same without emptying the file: the caller writes over the old bytes
// and cuts off the rest at its close.
int OpenForOverwriting(const std::string& path, unsigned mode);

// The same as CreateForWriting, following a symbolic link in the last part of the path: for
// files the person running the host names, such as the trace.
int CreateOrEmptyRegular(const std::string& path, unsigned mode);

struct FileRead {
    std::optional<std::string> bytes;  // set when the whole file was read
    int error = 0;                     // errno when it was not; EFBIG past the limit
};

// The whole regular file at `path`, at most `limit` bytes.
FileRead ReadRegularFile(const std::string& path, std::uint64_t limit);

// errno's text, or "larger than the host's limit" for EFBIG.
std::string ReadErrorText(int error);

}  // namespace tolvane::files
