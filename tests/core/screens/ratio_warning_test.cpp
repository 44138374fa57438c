/*
 * Checks the box rows that tell a caller how much to upload, byte for byte, and the reading of the
 * minutes that follows them. The statistics are filled in by hand, so the rows are tested without
 * the ratio calculation. Expected rows are written as markup, turned into one string for each
 * Print and compared with what the in-memory host recorded.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "memory_host.h"
#include "screen_text.h"
#include "core/screens/statistics_screen.h"

namespace tolvane {
namespace {

using testing::MemoryHost;

// The warning figures of a caller 400 Kbytes and 10 files over, at 20
// percent and a file ratio of 5.
RatioStatistics CallerOverTheRatio(bool withinFileRatio, bool tensMode) {
    // The figures agree with each other: 20 percent of 400 is 80, and a file ratio of 5 is 20
    // percent, so 10 files over ask for 2. In tens, 20 percent of 29 is 5.8, held as 5 with the
    // fraction dropped.
    RatioStatistics stats;
    stats.RatioPercent = 20;
    stats.FileRatio = 5;
    stats.TensMode = tensMode;
    stats.WithinKbRatio = false;
    stats.KbOver = tensMode ? 29 : 400;
    stats.KbToUpload = tensMode ? 5 : 80;
    stats.WithinFileRatio = withinFileRatio;
    if (!withinFileRatio) {
        stats.FilesOver = 10;
        stats.FilesToUpload = 2;
        stats.FileRatioPercent = 20;
    } else {
        // This 7 appears in none of the expected rows, so it would be noticed if the warning
        // printed it.
        stats.FilesLeft = 7;
    }
    return stats;
}

// The rows as printed, one Print a line, in the markup of screen_text.h: the
// Kbyte column and, when the file ratio is exceeded too, the file column.
const char* const kWarningWithFiles = R"(│                           {7}   400 {2}Kbyte                     {7}     10 {3}Files    {4}│ $
│                           {7}    20 {2}%                            {7}  20 {3}%        {4}│ $
│                          {7}─────── {2}÷                         {7}─────── {3}÷        {4}│ $
│     {6}You Have To Upload   {7}:    80 {2}Kbyte    {6}And A Total Of   {7}:     2{3} Files    {4}│ $
│                                                                             │ $
└─────────────────────────────────────────────────────────────────────────────┘ ${wait}{clear}
)";

// The text begins right after the opening parenthesis because a line break there would count as an
// empty first Print. Where the file column would stand, the fourth row shows the Enter prompt
// instead.
const char* const kWarningKbytesOnly = R"(│                           {7}   400 {2}Kbyte                                      {4}│ $
│                           {7}    20 {2}%                                          {4}│ $
│                          {7}─────── {2}÷                                          {4}│ $
│     {6}You Have To Upload   {7}:    80 {2}Kbyte                            {7}[{13} <─┘ {7}]{4}   {4}│ $
│                                                                             │ $
└─────────────────────────────────────────────────────────────────────────────┘ ${wait}{clear}
)";

// Tens mode alters the Kbyte figures alone; the file column still reads 10, 20 and 2.
const char* const kWarningWithFilesTens = R"(│                           {7}   290 {2}Kbyte                     {7}     10 {3}Files    {4}│ $
│                           {7}    20 {2}%                            {7}  20 {3}%        {4}│ $
│                          {7}─────── {2}÷                         {7}─────── {3}÷        {4}│ $
│     {6}You Have To Upload   {7}:    50 {2}Kbyte    {6}And A Total Of   {7}:     2{3} Files    {4}│ $
│                                                                             │ $
└─────────────────────────────────────────────────────────────────────────────┘ ${wait}{clear}
)";

// The prompt keeps its place in tens mode, since the added zero falls within the same six columns.
const char* const kWarningKbytesOnlyTens = R"(│                           {7}   290 {2}Kbyte                                      {4}│ $
│                           {7}    20 {2}%                                          {4}│ $
│                          {7}─────── {2}÷                                          {4}│ $
│     {6}You Have To Upload   {7}:    50 {2}Kbyte                            {7}[{13} <─┘ {7}]{4}   {4}│ $
│                                                                             │ $
└─────────────────────────────────────────────────────────────────────────────┘ ${wait}{clear}
)";

// An overrun of 0 is still printed in full, right-aligned in the columns used for larger figures.
const char* const kWarningKbytesOnlyAtTheRatio = R"(│                           {7}     0 {2}Kbyte                                      {4}│ $
│                           {7}    20 {2}%                                          {4}│ $
│                          {7}─────── {2}÷                                          {4}│ $
│     {6}You Have To Upload   {7}:     0 {2}Kbyte                            {7}[{13} <─┘ {7}]{4}   {4}│ $
│                                                                             │ $
└─────────────────────────────────────────────────────────────────────────────┘ ${wait}{clear}
)";

// The expected rows are string constants that outlive the cases, so a plain pointer is enough.
struct WarningCase {
    const char* name;
    RatioStatistics stats;
    const char* prints;
};

// Changes just the two Kbyte figures and leaves WithinKbRatio false. With 1000 Kbytes charged
// against 1000 allowed the overrun is 0, yet the warning is due: that flag, not the amount, says
// that the ratio is exceeded.
RatioStatistics CallerJustAtTheRatio() {
    RatioStatistics stats = CallerOverTheRatio(true, false);
    stats.KbOver = 0;
    stats.KbToUpload = 0;
    return stats;
}

TEST(RatioWarning, PrintsSixRowsWithAFileColumnOnlyWhenTheFileRatioIsExceeded) {
    const WarningCase cases[] = {
        {"WithFiles", CallerOverTheRatio(false, false), kWarningWithFiles},
        {"KbytesOnly", CallerOverTheRatio(true, false), kWarningKbytesOnly},
        // Tens of Kbytes: 29 and 5 show as 290 and 50 in six columns.
        {"WithFilesTens", CallerOverTheRatio(false, true), kWarningWithFilesTens},
        {"KbytesOnlyTens", CallerOverTheRatio(true, true), kWarningKbytesOnlyTens},
        // Charged download equal to the allowance counts as exceeded.
        {"KbytesOnlyAtTheRatio", CallerJustAtTheRatio(), kWarningKbytesOnlyAtTheRatio},
    };
    for (const WarningCase& test : cases) {
        SCOPED_TRACE(test.name);
        MemoryHost host;
        ShowRatioWarning(host, test.stats);

        std::vector<std::string> printed;
        for (const testing::Call& call : host.CallsTo("Print")) printed.push_back(call.args.at(0));
        // Comparing the whole lists checks the number of Prints and where one row stops and the
        // next begins, besides the bytes.
        EXPECT_EQ(printed, screen_text::PrintsFromMarkup(test.prints));
        // Colours travel inside the printed rows, so the separate screen calls must not appear.
        EXPECT_EQ(host.Ops({"PutChar", "SetColor", "PrepareScreen"}).size(), 0u);
    }
}

TEST(RatioWarning, ReadsTheMinutesLeftOnceAfterTheBottomRow) {
    // Negative values, down to the lowest 16-bit one, must come back unchanged. The explicit type
    // makes the list one of 16-bit numbers rather than int.
    for (const std::int16_t minutes : {std::int16_t{-7}, std::int16_t{-32768}, std::int16_t{45}}) {
        SCOPED_TRACE(minutes);
        MemoryHost host;
        host.minutesLeft = minutes;
        const WarningState state = ShowRatioWarning(host, CallerOverTheRatio(false, false));

        EXPECT_TRUE(state.WarningShown);
        EXPECT_EQ(state.MinutesLeftAtWarning, minutes);
        const std::vector<testing::Call>& calls = host.Calls();
        // Keeps the subtraction below from wrapping when fewer than two calls were made.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(host.CountOf("MinutesLeft"), 1u);
        // The bottom row contains the wait for Enter, so reading the minutes after it includes the
        // time the caller spent there. Read any earlier, the figure would be too high by that
        // time.
        EXPECT_EQ(calls.back().op, "MinutesLeft");
        const std::string bottomRow = screen_text::PrintsFromMarkup(kWarningWithFiles).back();
        EXPECT_EQ(calls[calls.size() - 2], (testing::Call{"Print", {bottomRow}}));
    }
}

}  // namespace
}  // namespace tolvane
