// The checks a users or limits row passes before a run may use it: the
// values it gives, and the one line of its first misfit.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "host/module_loader/lent_records.h"
#include "host/userbase/row_values.h"

namespace {

using tolvane::host::userbase::CheckedCallerRow;
using tolvane::host::userbase::CheckedLimitRow;
using tolvane::host::userbase::ColumnInteger;

TEST(RowChecks, GiveTheValuesOfARowAtTheEdgesOfItsFields) {
    const auto caller = CheckedCallerRow("Åsa", {65535, 4294967295, 0, 4294967295, 1, -32768});
    ASSERT_TRUE(caller) << caller.Error().reason;
    EXPECT_EQ(caller->name, "Åsa");
    EXPECT_EQ(caller->values.name, "\x8Fsa") << "the record's name is CP437";
    EXPECT_EQ(caller->values.securityLevel, 65535);
    EXPECT_EQ(caller->values.numDownloads, 4294967295u);
    EXPECT_EQ(caller->values.kbUploaded, 1u);
    EXPECT_EQ(caller->minutesLeft, -32768);

    const auto limit = CheckedLimitRow(7, {0, 32767, 65535, 255});
    ASSERT_TRUE(limit) << limit.Error().reason;
    EXPECT_EQ(limit->timeLimit, 32767);
    EXPECT_EQ(limit->freeDownloadKb, 65535);
    EXPECT_EQ(limit->ratioPercent, 255);
}

TEST(RowChecks, RefuseTheFirstMisfitWithItsLine) {
    const std::string longName(tolvane::host::module_loader::kMaxNameBytes + 1, 'x');
    const struct {
        std::string name;
        std::array<ColumnInteger, 6> numbers;
        std::string line;
    } callers[] = {
        {longName, {1, 0, 0, 0, 0, 0},
         "users row \"" + longName + "\": the name takes " + std::to_string(longName.size()) +
             " bytes, more than the " + std::to_string(tolvane::host::module_loader::kMaxNameBytes) + " of the user record"},
        {std::string("N\0L", 3), {1, 0, 0, 0, 0, 0},
         std::string("users row \"N\0L\": the name holds a NUL character", 47)},
        {"Sam", {std::nullopt, 0, 0, 0, 0, 0}, "users row \"Sam\": security_level is not an integer"},
        {"Sam", {1, -1, 0, 0, 0, 40000}, "users row \"Sam\": num_downloads is -1, outside 0..4294967295"},
        {"Sam", {1, 0, 0, 0, 4294967296, 0}, "users row \"Sam\": kb_uploaded is 4294967296, outside 0..4294967295"},
        {"Sam", {1, 0, 0, 0, 0, -32769}, "users row \"Sam\": minutes_left is -32769, outside -32768..32767"},
    };
    for (const auto& c : callers) {
        const auto refused = CheckedCallerRow(c.name, c.numbers);
        ASSERT_FALSE(refused) << c.line;
        EXPECT_EQ(refused.Error().reason, c.line);
    }

    const struct {
        std::array<ColumnInteger, 4> numbers;
        std::string line;
    } limits[] = {
        {{65536, 0, 0, 0}, "limits row 3: level is 65536, outside 0..65535"},
        {{1, -32769, 0, 256}, "limits row 3: time_limit is -32769, outside -32768..32767"},
        {{1, 0, 0, std::nullopt}, "limits row 3: ratio_percent is not an integer"},
    };
    for (const auto& c : limits) {
        const auto refused = CheckedLimitRow(3, c.numbers);
        ASSERT_FALSE(refused) << c.line;
        EXPECT_EQ(refused.Error().reason, c.line);
    }
}

}  // namespace
