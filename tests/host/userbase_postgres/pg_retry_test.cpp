// The one bounded retry of the PostgreSQL user base: what it tries again,
// how often, and what it lets through.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "host/base/host_error.h"
#include "host/userbase_postgres/pg_retry.h"

namespace {

using tolvane::host::HostError;
using tolvane::host::userbase_postgres::RetryPauses;
using tolvane::host::userbase_postgres::RetryWithin;
using namespace std::chrono_literals;

// A failure whose `passing` says whether a wait may mend it.
struct Failure : HostError {
    Failure(const char* line, bool passing) : HostError(line), passing(passing) {}
    bool passing;
};
bool Passes(const Failure& failure) { return failure.passing; }

constexpr RetryPauses kShortPauses = {1ms, 2ms};

TEST(PgRetryTest, TriesAgainWhatMayPassUntilItSucceeds) {
    int tries = 0;
    const int result = RetryWithin<Failure>(
        1min, kShortPauses,
        [&] {
            if (++tries < 4) throw Failure("busy", true);
            return 42;
        },
        Passes);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(tries, 4);
}

TEST(PgRetryTest, GivesUpAtOnceOnWhatCannotPassOrAtTheBound) {
    const struct {
        const char* what;
        std::chrono::milliseconds bound;
        bool passing;
    } cases[] = {
        {"a failure a wait cannot mend", 1min, false},
        {"a bound that leaves no room for a pause", 0ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int tries = 0;
        try {
            RetryWithin<Failure>(
                c.bound, kShortPauses, [&] { ++tries; throw Failure("refused", c.passing); }, Passes);
            ADD_FAILURE() << "nothing thrown";
        } catch (const Failure& failure) {
            EXPECT_STREQ(failure.what(), "refused");
        }
        EXPECT_EQ(tries, 1);
    }

    int tries = 0;
    EXPECT_THROW(RetryWithin<Failure>(
                     1min, kShortPauses, [&] { ++tries; throw std::runtime_error("other"); }, Passes),
                 std::runtime_error);
    EXPECT_EQ(tries, 1) << "an error of another type was tried again";
}

}  // namespace
