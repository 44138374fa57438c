/*
 * Finds where the first request in a connection's bytes ends, without parsing more of it than that
 * takes. FrameRequest looks for the end of the head, has ReadBodyHeaders collect what the headers
 * say of the body, and then refuses, asks for more bytes or gives the full length. Nothing is kept
 * between calls: each starts again at the first byte, so the caller passes everything received so
 * far, not just the newest block.
 */
#include "host/serve/request_frame.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "host/base/ascii_text.h"

namespace tolvane::host::serve {
namespace {

RequestFrame Refused(int status, std::string line) {
    RequestFrame frame;
    frame.state = RequestFrame::State::kRefused;
    frame.status = status;
    frame.line = std::move(line);
    return frame;
}

// What the headers say of the body that follows them.
struct BodyHeaders {
    std::optional<std::uint64_t> length;
    bool transferEncoding = false;
    bool expectsContinue = false;
    bool lengthDisagrees = false;
    bool lengthUnreadable = false;
};

// The header lines between the request line and the empty line, as the
// library takes them: a line that does not end in CR LF is skipped, the
// name is what comes before the colon, in any case.
BodyHeaders ReadBodyHeaders(std::string_view lines) {
    BodyHeaders headers;
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        std::string_view line = lines.substr(0, end);
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
        if (!line.ends_with('\r')) continue;
        line.remove_suffix(1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = base::Trim(line.substr(colon + 1));
        if (base::EqualWithoutAsciiCase(name, "Transfer-Encoding")) {
            headers.transferEncoding = true;
        } else if (base::EqualWithoutAsciiCase(name, "Expect")) {
            headers.expectsContinue = base::EqualWithoutAsciiCase(value, "100-continue");
        } else if (base::EqualWithoutAsciiCase(name, "Content-Length")) {
            std::uint64_t length = 0;
            const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), length);
            // from_chars takes no plus sign and reports a number too large for 64 bits; "12a" is
            // caught by `stop`, which is left at the "a". A flag once set stays set, whatever
            // later lines say.
            if (value.empty() || error != std::errc() || stop != value.data() + value.size())
                headers.lengthUnreadable = true;
            else if (headers.length && *headers.length != length)
                headers.lengthDisagrees = true;
            // The same number given twice is accepted: "5" and "5" give 5, while "5" and "6" set
            // lengthDisagrees.
            headers.length = length;
        }
    }
    return headers;
}

// Written in the largest unit that divides it evenly: 65536 is "64 KiB", 1536 stays "1536 bytes".
std::string Size(std::size_t bytes) {
    if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (1 << 10) && bytes % (1 << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

RequestFrame FrameRequest(std::string_view bytes, const FrameLimits& limits) {
    const std::string headTooLarge = "the request's line and headers are larger than " + Size(limits.largestHead);
    const std::size_t requestLineEnd = bytes.find('\n');
    if (requestLineEnd == std::string_view::npos)
        return bytes.size() > limits.largestHead ? Refused(431, headTooLarge) : RequestFrame{};
    // Searching from the first line feed itself lets a request without headers match: in "GET /
    // HTTP/1.1\r\n\r\n" both searches stop at index 15, and the head is 18 bytes.
    const std::size_t emptyLine = bytes.find("\n\r\n", requestLineEnd);
    if (emptyLine == std::string_view::npos)
        return bytes.size() > limits.largestHead ? Refused(431, headTooLarge) : RequestFrame{};
    const std::size_t headLength = emptyLine + 3;
    // A head that arrives whole but too long is caught here; the checks above run only while its
    // end is missing.
    if (headLength > limits.largestHead) return Refused(431, headTooLarge);

    const BodyHeaders headers = ReadBodyHeaders(bytes.substr(requestLineEnd + 1, emptyLine - requestLineEnd));
    if (headers.transferEncoding) return Refused(411, "a request body needs a Content-Length, not a Transfer-Encoding");
    if (headers.lengthUnreadable || headers.lengthDisagrees)
        return Refused(400, "the request's Content-Length is not one whole number");
    const std::uint64_t bodyLength = headers.length.value_or(0);
    if (bodyLength > limits.largestBody) return Refused(413, "the request is larger than " + Size(limits.largestBody));

    RequestFrame frame;
    // headLength is at most bytes.size(), so the subtraction cannot wrap. Bytes beyond the body
    // belong to the next request and are not counted in `length`.
    if (bytes.size() - headLength < bodyLength) {
        frame.waitsToContinue = headers.expectsContinue;
        return frame;
    }
    frame.state = RequestFrame::State::kComplete;
    frame.length = headLength + static_cast<std::size_t>(bodyLength);
    return frame;
}

}  // namespace tolvane::host::serve
