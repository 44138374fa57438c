// Text made safe for a page: every text that comes from the user base or a
// request goes through EscapeHtml before it is part of one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::host::serve {

// `text` as HTML text or a quoted attribute value: & < > " ' as entities,
// and bytes that are not valid UTF-8 as U+FFFD, so that no text can close
// an element or an attribute, or start one.
std::string EscapeHtml(std::string_view text);

// `text` as a query value in a link (RFC 3986 unreserved bytes kept).
std::string EscapeQueryValue(std::string_view text);

// A figure with thousands apart: "1 234 567".
std::string GroupedNumber(std::int64_t value);

}  // namespace tolvane::host::serve
