// The sample BBS directory that `tolvane init` writes.
#pragma once

#include <string>
#include <vector>

namespace tolvane::sample_bbs {

// The sample callers, by what their run shows.
inline constexpr const char* kExampleCaller = "Sam Sample";

// Creates the BBS directory `dir` with sample content and returns a line for
// each thing made. Creates `dir` when it does not exist; throws HostError,
// touching nothing, when it exists and is not an empty directory.
std::vector<std::string> CreateSampleBbs(const std::string& dir);

}  // namespace tolvane::sample_bbs
