// A failure's way out of a backend: thrown inside it, returned by the
// operation through FailureCaught, thrown again by a command with OrThrow
// for main, whose exit status and lines depend on the kind. Each hop keeps
// the kind, the system's error number and the line as first made.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "host/base/host_error.h"
#include "host/userbase/failure_caught.h"

namespace {

using tolvane::host::Done;
using tolvane::host::Failure;
using tolvane::host::FailureKind;
using tolvane::host::HostError;
using tolvane::host::HostResult;
using tolvane::host::HostStatus;
using tolvane::host::userbase::FailureCaught;

void ExpectSame(const Failure& got, const Failure& made) {
    EXPECT_EQ(got.kind, made.kind);
    EXPECT_EQ(got.systemError, made.systemError);
    EXPECT_EQ(got.reason, made.reason);
}

const Failure kFailures[] = {
    {EACCES, "cannot lock caller Sam: Permission denied"},
    {ENOENT, "No such file or directory", FailureKind::kNotFound},
    Failure::Busy("node 1 is busy: another run holds it"),
    // A save that may have taken is never told as one that waited in vain,
    // which would have it retried or reported as nothing saved.
    Failure::OutcomeUnknown("the connection was lost during the commit"),
    Failure::Usage("give the drop files the host wrote for this call"),
    Failure::Interrupted("the run was interrupted (SIGINT)"),
};

TEST(FailureCaught, ReturnsTheFailureThrownWhole) {
    for (const Failure& made : kFailures) {
        SCOPED_TRACE(made.reason);
        const HostStatus status = FailureCaught([&] { throw HostError(made); });
        ASSERT_FALSE(status);
        ExpectSame(status.Error(), made);

        const HostResult<int> value = FailureCaught([&]() -> int { throw HostError(made); });
        ASSERT_FALSE(value);
        ExpectSame(value.Error(), made);
    }
}

TEST(FailureCaught, PassesOnAResultOfTheOperationsOwn) {
    const HostResult<int> value = FailureCaught([] { return HostResult<int>(7); });
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 7);
    for (const Failure& made : kFailures) {
        SCOPED_TRACE(made.reason);
        const HostStatus status = FailureCaught([&] { return HostStatus(made); });
        ASSERT_FALSE(status);
        ExpectSame(status.Error(), made);
    }
}

TEST(OrThrow, ThrowsTheFailureWhole) {
    for (const Failure& made : kFailures) {
        SCOPED_TRACE(made.reason);
        try {
            HostStatus(made).OrThrow();
            ADD_FAILURE() << "nothing thrown";
        } catch (const HostError& error) {
            EXPECT_EQ(std::string(error.what()), made.reason);
            ExpectSame(error.Error(), made);
        }
    }
    EXPECT_NO_THROW(HostStatus(Done{}).OrThrow());
}

}  // namespace
