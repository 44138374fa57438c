// Where a user base's operation hands its failure back. Inside a backend a
// statement, a transaction or a retried call stops at its first fault by
// throwing HostError; the operation that used them returns its Failure,
// kind and system error number as thrown, so that nothing is thrown past the
// user base's interface.
#pragma once

#include <type_traits>

#include "host/base/host_error.h"

namespace tolvane::host::userbase {

template <typename T>
struct IsHostResult : std::false_type {};
template <typename T>
struct IsHostResult<HostResult<T>> : std::true_type {};

// What `operation` returns, as a HostResult (HostStatus for nothing), or the
// Failure of the HostError it threw. An operation that returns a HostResult of
// its own gives it back as it is.
template <typename Operation>
auto FailureCaught(Operation operation) {
    using Value = std::invoke_result_t<Operation>;
    using Result = std::conditional_t<std::is_void_v<Value>, HostStatus,
                                      std::conditional_t<IsHostResult<Value>::value, Value, HostResult<Value>>>;
    try {
        if constexpr (std::is_void_v<Value>) {
            operation();
            return Result(Done{});
        } else {
            return Result(operation());
        }
    } catch (const HostError& error) {
        return Result(error.Error());
    }
}

}  // namespace tolvane::host::userbase
