#include "host/session/trace.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/base/regular_files.h"
#include "host/base/shown_text.h"

namespace tolvane::host::session {

std::string BytesAsText(std::string_view bytes) {
    std::string utf8;
    utf8.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (code >> 6));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return utf8;
}

HostResult<TraceWriter> TraceWriter::Open(const std::string& path) {
    // Only ever a regular file: a FIFO named here would hold the run for ever.
    return Open(base::CreateOrEmptyRegular(path, 0644), path);
}

HostResult<TraceWriter> TraceWriter::Open(const HostResult<int>& fd, const std::string& path) {
    const auto refused = [&](const Failure& failure) {
        return Failure{failure.systemError,
                       "cannot write the trace file " + base::ShownName(path) + ": " + failure.reason};
    };
    if (!fd) return refused(fd.Error());
    std::FILE* file = ::fdopen(*fd, "w");
    if (file == nullptr) {
        const Failure failure = base::FileFailure(errno);
        ::close(*fd);
        return refused(failure);
    }
    return TraceWriter(file);
}

TraceWriter::~TraceWriter() { Close(); }

void TraceWriter::Write(const TraceEvent& event) {
    const std::string line = event.dump() + '\n';
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) failed_ = true;
}

bool TraceWriter::Close() {
    if (file_ != nullptr) {
        if (std::fclose(file_) != 0) failed_ = true;
        file_ = nullptr;
    }
    return !failed_;
}

}  // namespace tolvane::host::session
