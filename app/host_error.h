// What the host cannot do: a one-line reason, shown as "tolvane: REASON".
#pragma once

#include <stdexcept>

namespace tolvane {

class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A command line the host refuses before anything runs; exit status 2.
class UsageError : public HostError {
public:
    using HostError::HostError;
};

}  // namespace tolvane
