// What the host cannot do, and how the reason travels up to the line that
// says it.
//
// The layers below the commands (files, the BBS directory, the database
// choice) return a HostResult: the value, or the Failure that kept them from
// it, with the system's error number where there is one. None of them reads
// or leaves errno for a caller across a function, and none of them throws.
// A command turns a Failure into a HostError, shown as "tolvane: REASON"; a
// slot of the module's service table keeps it as the run's fault instead.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace tolvane::host {

class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A command line the host refuses before anything runs; exit status 2.
class UsageError : public HostError {
public:
    using HostError::HostError;
};

// A run the sysop broke off with Ctrl-C, of which nothing was saved; exit
// status 130.
class InterruptedError : public HostError {
public:
    using HostError::HostError;
};

struct Failure {
    int code = 0;  // the system's error number, or 0 for a reason of the host's own
    // A file call's is the system's words ("Is a directory"), for the caller
    // to put after what it could not do; any other is the whole line.
    std::string reason;
};

template <typename T>
class [[nodiscard]] HostResult {
public:
    HostResult(T value) : outcome_(std::in_place_index<0>, std::move(value)) {}
    HostResult(Failure failure) : outcome_(std::in_place_index<1>, std::move(failure)) {}

    explicit operator bool() const { return outcome_.index() == 0; }
    T& operator*() { return std::get<0>(outcome_); }
    const T& operator*() const { return std::get<0>(outcome_); }
    T* operator->() { return &std::get<0>(outcome_); }
    const T* operator->() const { return &std::get<0>(outcome_); }
    const Failure& Error() const { return std::get<1>(outcome_); }

    // The value, or a HostError with the reason as its line: for the
    // command layer, and for the forms that callers taking a HostError use.
    T OrThrow() && {
        if (!*this) throw HostError(Error().reason);
        return std::move(**this);
    }

private:
    std::variant<T, Failure> outcome_;
};

// A step that gives nothing back but may fail.
struct Done {};
using HostStatus = HostResult<Done>;

}  // namespace tolvane::host
