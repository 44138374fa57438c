// Names in Unicode's composed normal form (NFC), so that "É" written as one
// code point and as "E" with a combining accent are seen as one name.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::host::userbase {

// The NFC form of the valid UTF-8 `utf8`; the text as it is where it cannot
// be normalised (out of memory).
std::string NfcForm(std::string_view utf8);

}  // namespace tolvane::host::userbase
