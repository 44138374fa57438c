// Plots drawn as SVG elements, to stand inside a page: no script, no
// outside file; every label escaped. Each mark carries its figure in
// data-value, so that what a plot shows can be read back from the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::host::serve {

struct Bar {
    std::string label;
    std::uint64_t value = 0;
    std::string kind;  // the mark's class, which gives its colour
};

// Horizontal bars, one a row, each with its label and figure.
std::string BarChart(std::string_view title, const std::vector<Bar>& bars);

struct LevelPoint {
    std::string when;  // ISO-8601 UTC
    std::int64_t level = 0;
};

// A caller's level over time as steps: `start` is the level before the
// first change, each point the level a change set.
std::string LevelPlot(std::string_view title, std::int64_t start, const std::vector<LevelPoint>& points);

struct DayCount {
    std::string day;  // YYYY-MM-DD
    std::uint64_t raised = 0;
    std::uint64_t lowered = 0;
};

// Raises above and lowerings below a middle line, one column a day.
std::string DailyChangesPlot(std::string_view title, const std::vector<DayCount>& days);

// The smallest of 1, 2 and 5 times a power of ten that is at least `value`
// (and at least 1): the top of a plot's scale.
std::uint64_t ScaleTop(std::uint64_t value);

}  // namespace tolvane::host::serve
