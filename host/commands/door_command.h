// `tolvane door`: the run of a caller whom another BBS host hands over in
// its drop files. The caller's row is made or updated from the files'
// figures in the run's own transaction, the run is exactly a run, and its
// outcome goes back where the host reads it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/door/drop_files.h"
#include "host/run/run_caller.h"

namespace tolvane::host::commands {

enum class WriteBack { kNone, kDoorSys, kModUser };

struct DoorOptions {
    run::RunOptions run;  // dir, screen, picture, dry run, idle time-out; the rest the door sets
    std::vector<std::string> dropFiles;
    WriteBack writeBack = WriteBack::kNone;
    std::optional<std::string> resultPath;
    door::NameChoice name = door::NameChoice::kAlias;
    door::FiguresFrom figures = door::FiguresFrom::kDropFile;
    std::optional<std::uint16_t> node;  // in place of the drop files' node
};

// Returns the exit status, or throws HostError with the line that refuses the
// drop files (then nothing has changed) or says what could not be done.
int RunDoor(DoorOptions options);

}  // namespace tolvane::host::commands
