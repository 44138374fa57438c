// `tolvane import`: callers, or limits rows, from a CSV file into the user
// base, all of them or none.
#pragma once

#include <string>

namespace tolvane::host::commands {

struct ImportOptions {
    std::string dir;
    std::string file;
    bool limits = false;  // limits rows, not callers
    bool update = false;  // write over stored rows of the same name or position
    bool dryRun = false;
};

// Returns the exit status: 0 when imported (or, in a dry run, when it would
// be), 1 when a line of the file is faulty, each fault told on stderr and
// nothing written. Throws HostError when the file or the user base cannot
// be read or written.
int ImportRows(const ImportOptions& options);

}  // namespace tolvane::host::commands
