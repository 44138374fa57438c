/*
 * Finds the next Enter in a stream of key bytes, dropping other keys.
 */
#include "host/terminal/enter_key.h"

namespace tolvane::host::terminal {

EnterKey::EnterKey(ReadFn nextByte) : nextByte_(std::move(nextByte)) {}

bool EnterKey::Wait() {
    for (bool first = true;; first = false) {
        const int byte = nextByte_();
        if (byte < 0) return false;
        // Only a wait's first byte can be skipped: CR LF LF answers two waits.
        if (byte == '\n' && first && afterCarriageReturn_) continue;
        if (byte == '\r' || byte == '\n') {
            afterCarriageReturn_ = byte == '\r';
            return true;
        }
    }
}

void EnterKey::ForgetLastEnter() { afterCarriageReturn_ = false; }

}  // namespace tolvane::host::terminal
