// Enter as a caller's terminal sends it: CR, LF, or CR LF. The LF of a
// CR LF belongs to the Enter before it, so it never answers the next wait.
#pragma once

#include <functional>

namespace tolvane::host::terminal {

class EnterKey {
public:
    // `nextByte` gives the next input byte (0 to 255), or a negative number
    // at the end of the input.
    using ReadFn = std::function<int()>;

    explicit EnterKey(ReadFn nextByte);

    // Reads through the next Enter; false when the input ended first.
    bool Wait();
    // Keys after the last Enter were thrown away: the LF of its CR LF, if it
    // came, is gone with them, and the next LF is an Enter of its own.
    void ForgetLastEnter();

private:
    ReadFn nextByte_;
    bool afterCarriageReturn_ = false;
};

}  // namespace tolvane::host::terminal
