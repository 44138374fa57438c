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

// `text` as the content of a textarea, for a form that must post back what
// it shows: escaped as EscapeHtml escapes it, but every control character
// kept, those but the line feed and the tab as character references (a CR
// written as it is would be dropped by the browser's reading of the page),
// and led by a line feed, which the browser drops in place of a first one
// of the text.
std::string EscapeTextarea(std::string_view text);

// `text` as a query value in a link (RFC 3986 unreserved bytes kept).
std::string EscapeQueryValue(std::string_view text);

// A figure with thousands apart: "1 234 567".
std::string GroupedNumber(std::int64_t value);

}  // namespace tolvane::host::serve
