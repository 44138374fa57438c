#include "host/session/log_stream.h"

#include <algorithm>
#include <ctime>
#include <system_error>

#include "host/session/host_log.h"

namespace tolvane::host::session {

LogLineStream::~LogLineStream() { Flush(); }

void LogLineStream::SetNode(std::uint16_t node) {
    node_ = node;
    WriteLines(false);
}

void LogLineStream::SkipOnce(std::string shownLine) { skipped_.push_back(std::move(shownLine)); }

void LogLineStream::Flush() {
    if (!node_) node_ = 0;
    WriteLines(true);
}

LogLineStream::int_type LogLineStream::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
}

std::streamsize LogLineStream::xsputn(const char* text, std::streamsize count) {
    held_.append(text, static_cast<std::size_t>(count));
    WriteLines(false);
    return count;
}

int LogLineStream::sync() { return 0; }

void LogLineStream::WriteLines(bool unended) {
    if (!node_) return;
    std::size_t start = 0;
    for (std::size_t end = held_.find('\n'); end != std::string::npos; end = held_.find('\n', start)) {
        WriteLine(std::string_view(held_).substr(start, end - start));
        start = end + 1;
    }
    held_.erase(0, start);
    if (unended && !held_.empty()) {
        WriteLine(held_);
        held_.clear();
    }
}

void LogLineStream::WriteLine(std::string_view line) {
    if (const auto skipped = std::find(skipped_.begin(), skipped_.end(), line); skipped != skipped_.end()) {
        skipped_.erase(skipped);
        return;
    }
    // The logs folder of a BBS directory a run has not yet made.
    std::error_code ignored;
    std::filesystem::create_directory(logFile_.parent_path(), ignored);
    AppendLogLine(logFile_.string(), FormatShownLogLine(std::time(nullptr), *node_, line));
}

}  // namespace tolvane::host::session
