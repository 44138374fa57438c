// The run's trace: one JSON object a line for each host operation the module
// called, in the order of the calls.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/base/host_error.h"

namespace tolvane::host::session {

// One line of the trace; its fields keep the order they are given in.
using TraceEvent = nlohmann::ordered_json;

// A byte string as the UTF-8 of a text in which each byte stands as the
// character of the same code (U+0000 to U+00FF), so that any CP437 text,
// control bytes included, is shown exactly and stays valid JSON.
std::string BytesAsText(std::string_view bytes);

class TraceWriter {
public:
    // A writer that records nothing.
    TraceWriter() = default;
    // A writer to `path`, created or emptied.
    static HostResult<TraceWriter> Open(const std::string& path);
    // A writer to the file `created` for `path` (its name in the messages).
    static HostResult<TraceWriter> Open(const HostResult<int>& created, const std::string& path);
    ~TraceWriter();
    TraceWriter(TraceWriter&& other) noexcept
        : file_(std::exchange(other.file_, nullptr)), failed_(other.failed_) {}
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;
    TraceWriter& operator=(TraceWriter&&) = delete;

    // Writes the event that `makeEvent` returns. Without a trace file the
    // event is never built, so a run that is not traced pays nothing for it.
    template <typename MakeEvent>
    void Record(MakeEvent&& makeEvent) {
        if (file_ != nullptr) Write(makeEvent());
    }
    // Flushes and closes; false when any line could not be written.
    bool Close();

private:
    explicit TraceWriter(std::FILE* file) : file_(file) {}
    void Write(const TraceEvent& event);

    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

}  // namespace tolvane::host::session
