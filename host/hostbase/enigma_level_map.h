// How ENiGMA 1/2 keeps the levels of TOLVANE's policy.
//
// ENiGMA stores no level: it derives one from the caller's groups (100 for
// user 1 or a member of `sysops`, 30 for a member of `users`, else 10). A
// TOLVANE level that differs from the one a caller's groups give is kept as
// a marker group beside them, which ENiGMA's access rules can name (a file
// area's `download: GM[users] & !GM[tolvane-29]`); back at the level the
// groups give, the marker goes. The caller's own groups are never touched:
// a caller taken out of `users` can no longer log in properly.
//
// The sysop names each level's marker in tolvane.conf:
//
//   enigma level 29 = group tolvane-29
//
// one line a level, each replacing that level's entry of the default map
// (tolvane-N for each level the sample policy of `tolvane init` uses: 10,
// 19, 20, 29, 30, 39, 40, 49, 50 and 100).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/host_error.h"

namespace tolvane::host::hostbase {

struct EnigmaLevelMap {
    // Each TOLVANE level and its marker group; no two levels share one.
    std::map<std::uint16_t, std::string> markerGroups;
    // The levels a line of tolvane.conf has set, so that a second is refused.
    std::set<std::uint16_t> levelsRead;

    static EnigmaLevelMap Default();

    // The marker group of `level`, or nullptr for a level the map lacks.
    const std::string* MarkerOf(std::uint16_t level) const;
    // The level whose marker `group` is, or nullopt for any other group.
    std::optional<std::uint16_t> LevelMarkedBy(std::string_view group) const;
};

// ENiGMA's own level of a caller: what its drop files say.
std::int64_t EnigmaOwnLevel(std::int64_t userId, const std::vector<std::string>& groups);

// Whether `key`, the trimmed text before the '=' of a tolvane.conf line,
// begins with the word "enigma": for the reader of the whole file, which
// leaves these lines to ReadEnigmaLevelLine.
bool IsEnigmaSetting(std::string_view key);

// Sets the entry one line gives (`key` "enigma level N", `value` "group
// NAME"). Fails with what is wrong with the line, for the reader to put
// after its file and line.
HostStatus ReadEnigmaLevelLine(EnigmaLevelMap& map, std::string_view key, std::string_view value);

// The default map with the `enigma level` lines of the tolvane.conf at
// `confFile` applied; the default alone when there is no such file. Other
// lines are not read here. Fails with FILE line N: what is wrong, and for
// two levels that share one marker group.
HostResult<EnigmaLevelMap> ReadEnigmaLevelMap(const std::filesystem::path& confFile);

// The levels a policy uses, for check: every one needs a marker group.
struct EnigmaPolicyLevels {
    std::vector<std::int16_t> tierLevels;  // SECURITYn, index n - 1; below 1 for a tier not used
    struct LimitRow {
        std::int64_t position = 0;
        std::uint16_t level = 0;
    };
    std::vector<LimitRow> limitRows;
};

// One line for each level of `policy` that `map` has no marker group for:
// SECURITYn and SECURITYn - 1 of each tier in use, and the level of each
// limits row. Empty when the map is complete.
std::vector<std::string> CheckEnigmaLevelMap(const EnigmaLevelMap& map, const EnigmaPolicyLevels& policy);

}  // namespace tolvane::host::hostbase
