/*
 * Normalises through libunistring, copying the result into a std::string so that callers never own
 * the library's buffer.
 */
#include "host/userbase/unicode_form.h"

#include <uninorm.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tolvane::host::userbase {

std::string NfcForm(std::string_view utf8) {
    std::size_t length = 0;
    // With no buffer passed in, the library allocates one with malloc, hence std::free.
    const std::unique_ptr<std::uint8_t, decltype(&std::free)> normal(
        u8_normalize(UNINORM_NFC, reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size(), nullptr, &length),
        &std::free);
    if (!normal) return std::string(utf8);
    return std::string(reinterpret_cast<const char*>(normal.get()), length);
}

}  // namespace tolvane::host::userbase
