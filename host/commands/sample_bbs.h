// The sample BBS directory that `tolvane init` writes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/base/host_error.h"

namespace tolvane::host::commands {

// The sample callers, by what their run shows.
inline constexpr const char* kExampleCaller = "Sam Sample";

enum class SampleContent {
    kSampleCallers,  // limits rows for the four tiers and the sample callers
    kEmpty,          // the schema with no rows: the start of a sysop's own BBS
};

// Creates the BBS directory `dir` (the user base, TOLVANE.INI, the
// templates, the folders and the log) and returns a line for each thing
// made. Creates `dir` when it does not exist; fails, touching nothing, when
// it exists and is not an empty directory, and leaves nothing behind when a
// step fails after that. With `database`, a
// PostgreSQL connection text, the user base is there, made with `content`
// when the database holds none of its tables and shared as it is when
// another BBS directory made them.
HostResult<std::vector<std::string>> CreateSampleBbs(const std::string& dir,
                                                     SampleContent content = SampleContent::kSampleCallers,
                                                     const std::optional<std::string>& database = {});

}  // namespace tolvane::host::commands
