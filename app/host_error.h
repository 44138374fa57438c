// What the host cannot do: a one-line reason, shown as "tolvane: REASON".
#pragma once

#include <stdexcept>

namespace tolvane {

class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tolvane
