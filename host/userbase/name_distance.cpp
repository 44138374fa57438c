/*
 * Ranks known words by how few single-byte edits separate them from a given one. Both rankings
 * score each candidate with NameDistance; CloseWords then drops those beyond MostMisspelt, while
 * ClosestNames keeps even distant ones and sorts only as many as it returns. Nothing is kept
 * between calls.
 */
#include "host/userbase/name_distance.h"

#include <algorithm>
#include <vector>

#include "host/base/ascii_text.h"
#include "host/userbase/name_order.h"

namespace tolvane::host::userbase {

std::size_t NameDistance(std::string_view a, std::string_view b) {
    // Three rows of the table: two letters swapped are one slip of the
    // fingers, so a swap looks two rows back.
    std::vector<std::size_t> before(b.size() + 1), above(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    const auto same = [](char x, char y) { return base::LowerAscii(x) == base::LowerAscii(y); };
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Rotates the buffers without copying: before becomes row i-2, above row i-1, and row
        // holds stale values that this pass overwrites.
        before.swap(above);
        above.swap(row);
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            row[j] = std::min({above[j] + 1, row[j - 1] + 1, above[j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
            // For "ab" and "ba" the plain edits give 2, but the swap gives before[0] + 1 = 1. The
            // tests on i and j keep the look back inside both strings.
            if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
    }
    return row[b.size()];
}

// 5 bytes allow 1 edit, 6 allow 2 and 12 are held to 3; an empty word still allows 1.
std::size_t MostMisspelt(std::string_view given) { return std::clamp<std::size_t>(given.size() / 3, 1, 3); }

std::vector<std::string> CloseWords(std::string_view given, const std::vector<std::string>& known, std::size_t count) {
    std::vector<std::pair<std::size_t, std::size_t>> ranked;  // distance, index in `known`
    for (std::size_t i = 0; i < known.size(); ++i)
        if (const std::size_t distance = NameDistance(given, known[i]); distance <= MostMisspelt(given))
            ranked.emplace_back(distance, i);
    // Pairs compare by distance, then by index, which keeps equally close words in listed order.
    std::sort(ranked.begin(), ranked.end());
    std::vector<std::string> close;
    for (std::size_t i = 0; i < std::min(count, ranked.size()); ++i) close.push_back(known[ranked[i].second]);
    return close;
}

std::vector<std::string> ClosestNames(std::string_view given, std::vector<std::string> names, std::size_t count) {
    std::vector<std::pair<std::size_t, std::string>> ranked;
    for (std::string& name : names) {
        // Measured before the move below takes the name's text away.
        const std::size_t distance = NameDistance(given, name);
        ranked.emplace_back(distance, std::move(name));
    }
    const std::size_t kept = std::min(count, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept), ranked.end(),
                      [](const auto& a, const auto& b) {
                          return a.first != b.first ? a.first < b.first : NameBefore(a.second, b.second);
                      });
    std::vector<std::string> closest;
    for (std::size_t i = 0; i < kept; ++i) closest.push_back(std::move(ranked[i].second));
    return closest;
}

}  // namespace tolvane::host::userbase
