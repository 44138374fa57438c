// The run engine: the module run once for a caller, as `tolvane run`, the
// door and the demo run it. Returns the exit status, or throws HostError
// with the one-line reason it cannot do its work.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/terminal/screen.h"
#include "host/userbase/user_base.h"

namespace tolvane::host::userbase_open {
struct OpenedUserBase;
}

namespace tolvane::host::run {

struct RunOptions {
    std::string dir;
    std::string user;
    std::uint16_t node = 1;
    int nodeWaitSeconds = 10;                      // how long a busy node is waited for
    std::optional<terminal::ScreenMode> screenMode;  // chosen from the terminal when unset
    bool noPause = false;
    std::optional<std::string> tracePath;
    std::optional<std::string> modulePath;         // the module beside the program when unset
    std::vector<std::string> words;                // the command-line words after word 0
    std::optional<std::string> picturePath;        // FILE.png: a picture of each page the caller saw
    bool dryRun = false;                           // keep every effect in memory, save nothing
    std::optional<int> telnetSocket;   // the caller's socket (DOOR32.SYS comm type 2): telnet on it, not stdin/stdout
    std::optional<int> plainSocket;    // the caller's line on a host's own server (door --connect): bytes as they are
    int idleTimeoutSeconds = 300;      // a wait for Enter ends by itself after this long
};

// The exit status of a run that the module ended early for want of its
// TOLVANE.INI: the caller saw the module's error screen, and a door host or
// script can tell a misconfigured board from a normal run.
inline constexpr int kExitNoSettings = 3;

struct RunOutcome;

// What the user base of the BBS package a door runs under made of a saved
// run: the lines of what was written there, said in the summary and the log,
// or why the host was not changed, with what to keep beside the history row.
struct HostApplied {
    std::vector<std::string> lines;
    std::optional<std::string> failure;  // the run's exit status is then 1, its save kept
    std::optional<userbase::LevelChangeRow::HostOutcome> outcome;
};

// What a door wrote beside the run's save: a line for each thing written
// (the caller's row, a drop file rewritten, the result), the warnings of
// what it held back, and the failure of a write, which the run's exit status
// becomes, its save kept.
struct DoorFilesWritten {
    struct Line {
        std::string text;
        bool logged = true;  // false for what changed nothing, said in the summary only
    };
    std::vector<Line> lines;
    std::vector<std::string> warnings;
    std::optional<Failure> failure;
};

// What a door adds to a run: its caller's row as the drop files give it,
// run on and saved in the run's transaction in place of the stored row,
// the warnings of its drop files, said in the summary and the log, and the
// user base it read the stored row from, which the run goes on with.
struct RunAdditions {
    std::optional<userbase::CallerRow> caller;
    std::vector<std::string> warnings;
    std::shared_ptr<userbase_open::OpenedUserBase> userBase;
    // Under a host adapter: where the caller's figures came from, for the
    // summary, and the change applied to the host once the run is saved
    // (told the run is a dry run, in which it changes nothing), before the
    // hooks run and the summary is written.
    std::vector<std::string> figureLines;
    std::function<HostApplied(const RunOutcome& outcome, bool dryRun)> applyToHost;
    // A door's own files, written once the run is saved, its host changed
    // (told whether the host took the change) and its hooks run: the
    // summary and the log name each (a dry run's summary what it would
    // write, and it writes nothing).
    std::function<DoorFilesWritten(const RunOutcome& outcome, bool dryRun, bool hostTookTheChange)> writeDoorFiles;
};

// What a run came to, for a door to hand back to its host.
struct RunOutcome {
    std::string caller;  // the row's key
    std::uint16_t node = 1;
    std::uint16_t oldLevel = 0;
    std::uint16_t newLevel = 0;
    std::int16_t minutesBefore = 0;
    std::int16_t minutesAfter = 0;
    std::optional<std::string> messageSubject;
    std::optional<std::string> earlyEnd;
};

// 0 for a run the module made, whatever it did; kExitNoSettings for one it
// ended for want of TOLVANE.INI; 1 for a saved run whose change the door's
// host did not take. Fails for a run the host cannot make or
// save; of kind kOutcomeUnknown for a save that may have taken.
HostResult<int> RunCaller(const RunOptions& options, RunAdditions additions = {}, RunOutcome* outcome = nullptr);

// The user base of the BBS directory `dir`, opened as a run opens it:
// read-only for a dry run, and saying so when another node keeps it busy.
HostResult<userbase_open::OpenedUserBase> OpenRunUserBase(const std::string& dir, bool dryRun);

// ansi when stdout is a terminal and NO_COLOR is not set, plain otherwise.
terminal::ScreenMode DefaultScreenMode();

}  // namespace tolvane::host::run
