// Where a request ends in the bytes a connection has sent so far, found
// before the HTTP library sees any of them: the web view hands a request to
// a worker only once it has arrived whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane::host::serve {

struct RequestFrame {
    enum class State { kIncomplete, kComplete, kRefused };
    State state = State::kIncomplete;
    std::size_t length = 0;         // kComplete: the request's bytes, its body included
    int status = 0;                 // kRefused: the status to answer with
    std::string line;               // kRefused: why, in a line
    bool waitsToContinue = false;  // kIncomplete: the headers are in, and the client waits for "100 Continue"
};

struct FrameLimits {
    std::size_t largestHead = 64 << 10;  // the request line and the headers
    std::size_t largestBody = 1 << 20;
};

// The first request of `bytes`, read as the HTTP library reads it: the
// headers end at the first empty line ending in CR LF, and a body is as
// long as its Content-Length says. A head or a body over its limit, a
// Content-Length that is no number or given twice apart, and a body sent
// with a Transfer-Encoding are refused.
RequestFrame FrameRequest(std::string_view bytes, const FrameLimits& limits);

}  // namespace tolvane::host::serve
