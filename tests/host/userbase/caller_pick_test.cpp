// How a name picks a caller, the one rule of both backends and the web view.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/userbase/caller_pick.h"

namespace {

using tolvane::host::userbase::PickCallerName;

TEST(CallerPick, TheExactNameElseTheOneThatDiffersOnlyInAsciiCase) {
    const struct {
        const char* given;
        std::vector<std::string_view> names;
        std::optional<std::size_t> picked;  // nullopt: no caller
        bool several = false;                // refused: which was meant is not known
    } cases[] = {
        {"Sam Sample", {"Sam Sample"}, 0},
        {"sAM sAMPLE", {"Sam Sample"}, 0},
        {"SAM SAMPLE", {"Sam Sample", "SAM SAMPLE"}, 1},
        {"Sam Sample", {"SAM SAMPLE", "Sam Sample"}, 1},
        {"sam sample", {"Sam Sample", "SAM SAMPLE"}, std::nullopt, true},
        {"Sam", {"Sam Sample", "SAM SAMPLE"}, std::nullopt},
        {"sam", {"Sam Sample", "SAM"}, 1},
        {"Sam Sample ", {"Sam Sample"}, std::nullopt},
        {"\xC3\xA4rger", {"\xC3\x84rger"}, std::nullopt},  // only ASCII letters compare without case
        {"\xC3\x84RGER", {"\xC3\x84rger"}, 0},
        {"Bo", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto pick = PickCallerName(c.given, c.names);
        if (c.several) {
            ASSERT_FALSE(pick) << c.given;
            EXPECT_EQ(pick.Error().reason,
                      "the name \"" + std::string(c.given) + "\" matches several callers; give it exactly");
            continue;
        }
        ASSERT_TRUE(pick) << c.given << ": " << pick.Error().reason;
        EXPECT_EQ(*pick, c.picked) << c.given;
    }
}

}  // namespace
