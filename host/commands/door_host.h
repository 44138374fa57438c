// The door under the BBS package it serves (`--host KIND:PATH`, or
// tolvane.conf's `host = KIND:PATH`): the caller known by the host's own key,
// the figures the host keeps taken from its user base, and the new level
// carried back into it once the run is saved.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/base/host_error.h"
#include "host/door/drop_files.h"
#include "host/hostbase/host_choice.h"
#include "host/hostbase/host_user_base.h"
#include "host/hostbase/synchronet_read_back.h"
#include "host/run/run_caller.h"

namespace tolvane::host::commands {

// What the door was given that the host's adapter weighs.
struct DoorHostRequest {
    std::optional<hostbase::WriteBackFile> writeBack;  // --write-back, when given
    door::FiguresFrom figures = door::FiguresFrom::kDropFile;
};

class DoorHost {
public:
    // The host `chosen` names, with the caller read from its user base by
    // the drop files' key and `name`. Fails, before anything runs, for a
    // host that cannot be used with these drop files and options, and for a
    // caller the host does not hold as the drop files name it.
    static HostResult<std::unique_ptr<DoorHost>> Open(hostbase::ConfiguredHost chosen, const DoorHostRequest& request,
                                                      const std::vector<door::DropFile>& files,
                                                      const door::Figure<std::string>& name);

    // `figures` with the host's own in place of those its user base keeps.
    HostResult<door::DropFigures> WithHostFigures(door::DropFigures figures) const;

    // Where each figure of `figures` (as WithHostFigures gave them) came
    // from, for the summary.
    std::vector<std::string> FigureLines(const door::DropFigures& figures) const;

    // Whether the figures come from the host's user base, not the drop files.
    bool KeepsFigures() const { return userBase_ != nullptr; }

    // The file the host reads back after the door, which the door writes,
    // or nullopt for a host whose user base the door writes itself.
    std::optional<hostbase::WriteBackFile> WriteBack() const { return writeBack_; }

    // The saved run's change applied to the host: into its user base, or
    // through `writeBack`, which writes the file WriteBack() names. In a dry
    // run nothing is written; the lines say what would be.
    run::HostApplied Apply(const run::RunOutcome& outcome, bool dryRun, const std::function<HostStatus()>& writeBack);

private:
    DoorHost() = default;
    run::HostApplied ApplyToUserBase(const run::RunOutcome& outcome, bool dryRun);
    run::HostApplied ApplyByWriteBack(const run::RunOutcome& outcome, bool dryRun,
                                      const std::function<HostStatus()>& writeBack);

    hostbase::ConfiguredHost host_;
    std::unique_ptr<hostbase::HostUserBase> userBase_;  // null where the host reads a write-back
    std::optional<door::Figure<std::int64_t>> key_;
    std::optional<hostbase::HostCallerFigures> read_;
    std::optional<hostbase::WriteBackFile> writeBack_;
    hostbase::SynchronetDoorType doorType_ = hostbase::SynchronetDoorType::kDoorSys52;
};

}  // namespace tolvane::host::commands
