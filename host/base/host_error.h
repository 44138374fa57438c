// What the host cannot do, and how the reason travels up to the line that
// says it.
//
// The layers below the commands (files, the BBS directory, the user base,
// the run) return a HostResult: the value, or the Failure that kept them from
// it. A Failure carries its kind, for the few callers that act on what went
// wrong, apart from the system's error number, which says what a system call
// met. None of these layers reads or leaves errno for a caller across a
// function. Inside one, a fault may be thrown as a HostError to the function
// that returns it (a backend's statement to its operation, a policy file's
// first fault to its reader), which returns it whole. A command hands a
// Failure on with OrThrow; main shows it as "tolvane: REASON" and exits with
// the status of its kind. A slot of the module's service table keeps it as
// the run's fault instead.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace tolvane::host {

// What went wrong, as far as a caller decides by it. The line says the rest.
enum class FailureKind : std::uint8_t {
    kOther,           // nothing a caller acts on: it reports the line and stops
    kNotFound,        // no file or folder where the path leads (ENOENT, ENOTDIR)
    kBusy,            // another run or connection held what this one waited for
    kOutcomeUnknown,  // a save whose commit was sent but never answered: it may have taken
    kUsage,           // a command line refused before anything ran; exit status 2
    kInterrupted,     // a run the sysop broke off with Ctrl-C, of which nothing was saved; exit status 130
    kUnreachable,     // the user base's server could not be reached, or would not take the connection
};

struct Failure {
    int systemError = 0;  // errno of the system call that failed, or 0 for a reason of the host's own
    // A file call's is the system's words ("Is a directory"), for the caller
    // to put after what it could not do; any other is the whole line.
    std::string reason;
    FailureKind kind = FailureKind::kOther;

    static Failure Busy(std::string reason) { return {0, std::move(reason), FailureKind::kBusy}; }
    static Failure OutcomeUnknown(std::string reason) { return {0, std::move(reason), FailureKind::kOutcomeUnknown}; }
    static Failure Usage(std::string reason) { return {0, std::move(reason), FailureKind::kUsage}; }
    static Failure Interrupted(std::string reason) { return {0, std::move(reason), FailureKind::kInterrupted}; }
    static Failure Unreachable(std::string reason) { return {0, std::move(reason), FailureKind::kUnreachable}; }
};

// A Failure thrown: by a command for main to report, and inside a layer up
// to the function that returns it.
class HostError : public std::runtime_error {
public:
    explicit HostError(Failure failure) : std::runtime_error(failure.reason), failure_(std::move(failure)) {}
    // A reason of the host's own, of no kind a caller acts on.
    explicit HostError(const std::string& reason) : HostError(Failure{0, reason}) {}

    const Failure& Error() const { return failure_; }

private:
    Failure failure_;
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

    // The value, or a HostError carrying the Failure whole: for the command
    // layer, and for the forms that callers taking a HostError use.
    T OrThrow() && {
        if (!*this) throw HostError(Error());
        return std::move(**this);
    }

private:
    std::variant<T, Failure> outcome_;
};

// A step that gives nothing back but may fail.
struct Done {};
using HostStatus = HostResult<Done>;

}  // namespace tolvane::host
