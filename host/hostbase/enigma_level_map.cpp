/*
 * Reads the marker group of each level out of tolvane.conf, finds a marker by level or a level by
 * marker, and names the policy levels that lack one. Reading begins with the default map; each
 * accepted line replaces or adds one entry, and the first bad line ends the reading with a failure
 * instead of a map. A line changes markerGroups only after its last check, so a group marks one
 * level at most. The level a caller's own groups give is worked out apart from the map.
 */
#include "host/hostbase/enigma_level_map.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "host/base/ascii_text.h"

namespace tolvane::host::hostbase {
namespace {

constexpr std::string_view kLineBlanks = " \t\r";  // with the CR of a CRLF line
// These must stay distinct: Default() gives each its marker without looking for a group used
// twice.
constexpr std::uint16_t kSampleLevels[] = {10, 19, 20, 29, 30, 39, 40, 49, 50, 100};
// ENiGMA's access rules take a group as GM[name,...] of letters, digits,
// '-', '_' and '+'; its `oputil.js user group NAME +GROUP` takes a first
// '+', '-' or '~' for what to do.
constexpr std::string_view kGroupCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
// MarkerProblem's message spells this limit out as 64, so the two change together.
constexpr std::size_t kGroupLengthLimit = 64;

std::string DefaultMarker(std::uint16_t level) { return "tolvane-" + std::to_string(level); }

// The blank-separated words of `text`.
std::vector<std::string_view> WordsOf(std::string_view text) {
    // The words are views into `text`, good only while its characters stay in place;
    // ReadEnigmaLevelMap uses them up before it reads the next line.
    std::vector<std::string_view> words;
    while (true) {
        text = base::Trim(text, kLineBlanks);
        if (text.empty()) return words;
        // The last word has no blank after it: the search gives npos, and min() makes that the
        // text's length, which remove_prefix needs to stay in range.
        const std::size_t end = std::min(text.find_first_of(kLineBlanks), text.size());
        words.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
}

std::optional<std::uint16_t> LevelOf(std::string_view digits) {
    std::uint16_t level = 0;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), level);
    // A number past 65535 is reported as out of range, so "65536" gives no level instead of
    // wrapping to 0. Leading zeros pass: "029" is level 29.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return level;
}

// Why `group` cannot be a marker, or nullopt when it can.
std::optional<std::string> MarkerProblem(std::string_view group) {
    if (group.empty() || group.size() > kGroupLengthLimit || group.find_first_not_of(kGroupCharacters) != std::string_view::npos ||
        group.front() == '-')
        return "a group name is 1 to 64 letters, digits, '_' or '-', not first";
    // A marker is deleted from a caller when the level moves on, so one of these names as a marker
    // would cost callers their real group. Case is ignored here, so "Users" is refused too.
    if (base::EqualWithoutAsciiCase(group, "users") || base::EqualWithoutAsciiCase(group, "sysops"))
        return std::string(group) + " is one of ENiGMA's own groups, which TOLVANE never changes; name a group of its own";
    return std::nullopt;
}

Failure LineFailure(std::string reason) { return {0, std::move(reason)}; }

// The level's uses in the policy, in order, each once: "SECURITY2 - 1, limits row 4".
std::map<std::uint16_t, std::vector<std::string>> UsesOf(const EnigmaPolicyLevels& policy) {
    std::map<std::uint16_t, std::vector<std::string>> uses;
    for (std::size_t index = 0; index < policy.tierLevels.size(); ++index) {
        const std::int16_t level = policy.tierLevels[index];
        // Skipping tiers below 1 also keeps `level - 1` at 0 or more. Tiers 29 and 30 share an
        // entry: level 29 is used by "SECURITY1, SECURITY2 - 1".
        if (level < 1) continue;
        const std::string key = "SECURITY" + std::to_string(index + 1);
        uses[static_cast<std::uint16_t>(level)].push_back(key);
        uses[static_cast<std::uint16_t>(level - 1)].push_back(key + " - 1");
    }
    for (const EnigmaPolicyLevels::LimitRow& row : policy.limitRows)
        uses[row.level].push_back("limits row " + std::to_string(row.position));
    return uses;
}

}  // namespace

EnigmaLevelMap EnigmaLevelMap::Default() {
    EnigmaLevelMap map;
    for (const std::uint16_t level : kSampleLevels) map.markerGroups.emplace(level, DefaultMarker(level));
    return map;
}

const std::string* EnigmaLevelMap::MarkerOf(std::uint16_t level) const {
    const auto found = markerGroups.find(level);
    return found == markerGroups.end() ? nullptr : &found->second;
}

// The comparison is exact, case included. The first match is the only one, since no two levels
// share a group.
std::optional<std::uint16_t> EnigmaLevelMap::LevelMarkedBy(std::string_view group) const {
    for (const auto& [level, marker] : markerGroups)
        if (marker == group) return level;
    return std::nullopt;
}

std::int64_t EnigmaOwnLevel(std::int64_t userId, const std::vector<std::string>& groups) {
    const auto isMember = [&groups](std::string_view group) {
        return std::find(groups.begin(), groups.end(), group) != groups.end();
    };
    // The order settles a caller in several groups: one in both `users` and `sysops` gets 100. A
    // caller in neither, other than user 1, gets 10.
    if (userId == 1 || isMember("sysops")) return 100;
    if (isMember("users")) return 30;
    return 10;
}

bool IsEnigmaSetting(std::string_view key) {
    const std::vector<std::string_view> words = WordsOf(key);
    return !words.empty() && words.front() == "enigma";
}

HostStatus ReadEnigmaLevelLine(EnigmaLevelMap& map, std::string_view key, std::string_view value) {
    const std::vector<std::string_view> keyWords = WordsOf(key);
    // The first key word is not compared here; ReadEnigmaLevelMap has already put the key through
    // IsEnigmaSetting.
    const std::optional<std::uint16_t> level =
        keyWords.size() == 3 && keyWords[1] == "level" ? LevelOf(keyWords[2]) : std::nullopt;
    if (!level) return LineFailure("not an ENiGMA setting; write enigma level N = group NAME, N a level 0 to 65535");
    const std::vector<std::string_view> valueWords = WordsOf(value);
    if (valueWords.size() != 2 || valueWords[0] != "group")
        return LineFailure(fmt::format("enigma level {} takes group NAME, the marker group of the level", *level));
    const std::string group(valueWords[1]);
    if (const std::optional<std::string> problem = MarkerProblem(group)) return LineFailure(*problem);
    if (!map.levelsRead.insert(*level).second)
        return LineFailure(fmt::format("enigma level {} is set twice", *level));
    // Defaults count as taken, so the order of lines matters: "enigma level 5 = group tolvane-29"
    // is refused while level 29 has its default, and accepted after a line that gives level 29
    // another group. Naming a level's present marker again is no clash.
    const std::optional<std::uint16_t> owner = map.LevelMarkedBy(group);
    if (owner && *owner != *level)
        return LineFailure(fmt::format("{} marks level {}{} already; each level needs a group of its own (set level "
                                       "{}'s first)",
                                       group, *owner, map.levelsRead.contains(*owner) ? "" : " by default", *owner));
    map.markerGroups[*level] = group;
    return Done{};
}

HostResult<EnigmaLevelMap> ReadEnigmaLevelMap(const std::filesystem::path& confFile) {
    EnigmaLevelMap map = EnigmaLevelMap::Default();
    std::error_code error;
    if (!std::filesystem::exists(confFile, error)) return map;
    std::ifstream in(confFile);
    if (!in) return LineFailure("cannot read " + confFile.string());
    int number = 0;
    for (std::string read; std::getline(in, read);) {
        // Counted before any line is skipped, so that a failure names the line as an editor
        // numbers it.
        ++number;
        const std::string_view line = base::Trim(read, kLineBlanks);
        const std::size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || line[0] == ';' || equals == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, equals);
        if (!IsEnigmaSetting(key)) continue;
        const HostStatus set = ReadEnigmaLevelLine(map, key, line.substr(equals + 1));
        if (!set) return LineFailure(fmt::format("{} line {}: {}", confFile.string(), number, set.Error().reason));
    }
    // getline stops alike at the end of the file and at a read error; without this test a map read
    // halfway would pass as complete.
    if (in.bad()) return LineFailure("cannot read " + confFile.string());
    return map;
}

std::vector<std::string> CheckEnigmaLevelMap(const EnigmaLevelMap& map, const EnigmaPolicyLevels& policy) {
    std::vector<std::string> lines;
    for (const auto& [level, uses] : UsesOf(policy)) {
        if (map.MarkerOf(level) != nullptr) continue;
        // EnigmaUserBase::Check splits this line at ": add ", so that wording has to stay.
        lines.push_back(fmt::format("level {0} ({1}) has no ENiGMA marker group: add \"enigma level {0} = group {2}\" "
                                    "to tolvane.conf",
                                    level, fmt::join(uses, ", "), DefaultMarker(level)));
    }
    return lines;
}

}  // namespace tolvane::host::hostbase
