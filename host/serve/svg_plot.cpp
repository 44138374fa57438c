/*
 * Builds three charts as strings of SVG: horizontal bars, a stepped line of a level through its
 * changes, and raised and lowered counts for each day. Each chart first finds the range of its
 * values, then turns them into pixels within fixed margins and appends elements, most of them made
 * by small helpers that escape labels and titles. In SVG y grows downwards, so a higher value gets
 * a smaller y, and later elements are painted over earlier ones.
 */
#include "host/serve/svg_plot.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <fmt/format.h>

#include "host/serve/html_text.h"

namespace tolvane::host::serve {
namespace {

std::string Fixed(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string Open(std::string_view title, int width, int height) {
    return fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"plot\" role=\"img\" width=\"{0}\" "
                       "height=\"{1}\" viewBox=\"0 0 {0} {1}\"><title>{2}</title>",
                       width, height, EscapeHtml(title));
}

std::string Text(double x, double y, std::string_view text, std::string_view anchor = "start") {
    return fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"{}\">{}</text>", Fixed(x), Fixed(y), anchor,
                       EscapeHtml(text));
}

std::string Rect(double x, double y, double width, double height, std::string_view kind, std::string_view label,
                 std::uint64_t value) {
    return fmt::format("<rect class=\"mark {0}\" x=\"{1}\" y=\"{2}\" width=\"{3}\" height=\"{4}\" "
                       "data-label=\"{5}\" data-value=\"{6}\"><title>{5}: {6}</title></rect>",
                       EscapeHtml(kind), Fixed(x), Fixed(y), Fixed(width), Fixed(height), EscapeHtml(label), value);
}

// `kind` is written unescaped, so it has to be a literal such as "axis", not text from outside.
std::string Line(double x1, double y1, double x2, double y2, std::string_view kind) {
    return fmt::format("<line class=\"{}\" x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\"/>", kind, Fixed(x1), Fixed(y1),
                       Fixed(x2), Fixed(y2));
}

}  // namespace

// The smallest of 1, 2 and 5 times a power of ten that is not below `value`: 37 gives 50, 120
// gives 200. Zero gives 1, so the charts can divide by the result even without data.
std::uint64_t ScaleTop(std::uint64_t value) {
    for (std::uint64_t power = 1;; power *= 10) {
        for (const std::uint64_t step : {1, 2, 5})
            if (step * power >= value) return step * power;
        // Past this power the next one times 5 might not fit in 64 bits; a value above 5 * 10^18
        // is its own top.
        if (power > UINT64_MAX / 100) return value;
    }
}

std::string BarChart(std::string_view title, const std::vector<Bar>& bars) {
    constexpr int kLabelWidth = 190, kBarWidth = 420, kRow = 26, kTop = 10;
    const int height = kTop * 2 + kRow * static_cast<int>(bars.size());
    std::uint64_t most = 0;
    for (const Bar& bar : bars) most = std::max(most, bar.value);
    const double top = static_cast<double>(ScaleTop(most));
    std::string svg = Open(title, kLabelWidth + kBarWidth + 90, height);
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const Bar& bar = bars[i];
        const double y = kTop + kRow * static_cast<double>(i);
        // When 37 is the largest value the top is 50, and its bar is 420 * 37 / 50 = 310.8 long.
        const double length = kBarWidth * static_cast<double>(bar.value) / top;
        svg += Text(kLabelWidth - 8, y + 17, bar.label, "end");
        // At least one wide, so that a value of zero still shows and has a title to point at.
        svg += Rect(kLabelWidth, y + 4, std::max(length, 1.0), kRow - 8, bar.kind, bar.label, bar.value);
        svg += Text(kLabelWidth + length + 6, y + 17, std::to_string(bar.value));
    }
    return svg + "</svg>";
}

std::string LevelPlot(std::string_view title, std::int64_t start, const std::vector<LevelPoint>& points) {
    constexpr int kWidth = 640, kHeight = 220, kLeft = 50, kRight = 20, kTop = 15, kBottom = 40;
    std::int64_t low = start, high = start;
    for (const LevelPoint& point : points) low = std::min(low, point.level), high = std::max(high, point.level);
    // A level that never changes would make yOf divide by zero. Widened by one each way, a flat 5
    // runs midway between 4 and 6, at y 97.5.
    if (high == low) ++high, --low;
    const double plotWidth = kWidth - kLeft - kRight, plotHeight = kHeight - kTop - kBottom;
    const auto yOf = [&](std::int64_t level) {
        return kTop + plotHeight * static_cast<double>(high - level) / static_cast<double>(high - low);
    };
    // The changes stand at even steps: their times are in the table beside.
    const double step = plotWidth / static_cast<double>(points.size() + 1);
    std::string svg = Open(title, kWidth, kHeight);
    svg += Line(kLeft, kTop, kLeft, kTop + plotHeight, "axis");
    svg += Line(kLeft, kTop + plotHeight, kLeft + plotWidth, kTop + plotHeight, "axis");
    svg += Text(kLeft - 6, yOf(high) + 4, std::to_string(high), "end");
    svg += Text(kLeft - 6, yOf(low) + 4, std::to_string(low), "end");
    std::string path = "M";
    path += Fixed(kLeft) + " " + Fixed(yOf(start));
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double x = kLeft + step * static_cast<double>(i + 1);
        // Across at the old level, then straight to the new one: a level holds until its change,
        // so no slope is drawn.
        path += " H" + Fixed(x) + " V" + Fixed(yOf(points[i].level));
    }
    path += " H" + Fixed(kLeft + plotWidth);
    svg += "<path class=\"level\" d=\"" + path + "\"/>";
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double x = kLeft + step * static_cast<double>(i + 1);
        svg += fmt::format("<circle class=\"mark change\" cx=\"{0}\" cy=\"{1}\" r=\"4\" data-label=\"{2}\" "
                           "data-value=\"{3}\"><title>{2}: level {3}</title></circle>",
                           Fixed(x), Fixed(yOf(points[i].level)), EscapeHtml(points[i].when), points[i].level);
        // Twelve changes stand some 44 apart. With more the labels are left out, and the title of
        // each circle still tells when.
        if (points.size() <= 12) svg += Text(x, kHeight - kBottom + 16, points[i].when.substr(0, 10), "middle");
    }
    return svg + "</svg>";
}

std::string DailyChangesPlot(std::string_view title, const std::vector<DayCount>& days) {
    constexpr int kWidth = 720, kHeight = 260, kLeft = 50, kRight = 20, kTop = 15, kBottom = 30;
    std::uint64_t most = 0;
    // One scale for both halves, so that raised and lowered bars can be compared: a largest count
    // of 3 gives a top of 5, and its bar is 107.5 * 3 / 5 = 64.5 high.
    for (const DayCount& day : days) most = std::max({most, day.raised, day.lowered});
    const double top = static_cast<double>(ScaleTop(most));
    const double plotWidth = kWidth - kLeft - kRight, half = (kHeight - kTop - kBottom) / 2.0;
    const double middle = kTop + half;
    // Without days there is nothing to divide by; the chart is then the axis and its scale alone.
    const double column = days.empty() ? plotWidth : plotWidth / static_cast<double>(days.size());
    std::string svg = Open(title, kWidth, kHeight);
    const std::string scale = std::to_string(static_cast<std::uint64_t>(top));
    svg += Text(kLeft - 6, kTop + 10, std::string(1, '+').append(scale), "end");
    svg += Text(kLeft - 6, kTop + 2 * half, std::string(1, '-').append(scale), "end");
    for (std::size_t i = 0; i < days.size(); ++i) {
        const DayCount& day = days[i];
        const double x = kLeft + column * static_cast<double>(i) + column * 0.1;
        const double width = std::max(column * 0.8, 1.0);
        const double up = half * static_cast<double>(day.raised) / top;
        const double down = half * static_cast<double>(day.lowered) / top;
        svg += Rect(x, middle - up, width, up, "raise", day.day + " raised", day.raised);
        svg += Rect(x, middle, width, down, "lower", day.day + " lowered", day.lowered);
    }
    svg += Line(kLeft, middle, kLeft + plotWidth, middle, "axis");
    if (!days.empty()) {
        svg += Text(kLeft, kHeight - 8, days.front().day);
        // A single day would otherwise be named at both ends.
        if (days.size() > 1) svg += Text(kLeft + plotWidth, kHeight - 8, days.back().day, "end");
    }
    return svg + "</svg>";
}

}  // namespace tolvane::host::serve
