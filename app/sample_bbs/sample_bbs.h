// The sample BBS directory that `tolvane init` writes.
#pragma once

#include <string>
#include <vector>

namespace tolvane::sample_bbs {

// The sample callers, by what their run shows.
inline constexpr const char* kExampleCaller = "Sam Sample";

enum class SampleContent {
    kSampleCallers,  // limits rows for the four tiers and the sample callers
    kEmpty,          // the schema with no rows: the start of a sysop's own BBS
};

// Creates the BBS directory `dir` (bbs.db, TOLVANE.INI, the templates, the
// folders and the log) and returns a line for each thing made. Creates `dir`
// when it does not exist; throws HostError, touching nothing, when it exists
// and is not an empty directory.
std::vector<std::string> CreateSampleBbs(const std::string& dir,
                                         SampleContent content = SampleContent::kSampleCallers);

}  // namespace tolvane::sample_bbs
