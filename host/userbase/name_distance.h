// How close a misspelt name comes to a known one, so that a refusal can name
// the callers (or the TOLVANE.INI keys) that were likely meant.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::host::userbase {

// The letters to change, add, drop or swap with their neighbour to turn one
// name into the other, ASCII letters compared without case.
std::size_t NameDistance(std::string_view a, std::string_view b);

// The most edits after which `given` still reads as a misspelling of a known
// word rather than as another word: a third of its bytes, from one to three.
std::size_t MostMisspelt(std::string_view given);

// Of `known`, up to `count` words within MostMisspelt of `given`, the closest
// first (of words as close as each other, the one listed first).
std::vector<std::string> CloseWords(std::string_view given, const std::vector<std::string>& known, std::size_t count);

// Of the stored `names`, the `count` closest to `given`, however far: names
// as close as each other in the order callers are listed in.
std::vector<std::string> ClosestNames(std::string_view given, std::vector<std::string> names, std::size_t count);

}  // namespace tolvane::host::userbase
