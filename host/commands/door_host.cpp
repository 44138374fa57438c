/*
 * Ties a door run's caller to the BBS host that sent them, and carries the saved result back to
 * that host. Open settles one of two modes for the object's whole life: a host with a user base of
 * its own gets key_ and read_, a host without one gets writeBack_. WithHostFigures and FigureLines
 * work on what Open stored, and Apply follows the same split, answering with lines, a failure or
 * an outcome to keep with the level change. Refusals travel as HostResult or HostStatus values,
 * which test false on failure.
 */
#include "host/commands/door_host.h"

#include <limits>
#include <utility>

#include "host/hostbase/open_host_user_base.h"

namespace tolvane::host::commands {
namespace {

using hostbase::SynchronetDoorType;

// Gives the first file of that format, or null when there is none. The pointer leads into `files`,
// so it must not outlive that vector.
const door::DropFile* DropFileOf(const std::vector<door::DropFile>& files, door::DropFormat format) {
    for (const door::DropFile& file : files)
        if (file.format == format) return &file;
    return nullptr;
}

// The type of door Synchronet ran, by the drop file it wrote: it writes one.
SynchronetDoorType SynchronetTypeOf(const std::vector<door::DropFile>& files) {
    if (const door::DropFile* doorSys = DropFileOf(files, door::DropFormat::kDoorSys))
        return doorSys->LongDoorSys() ? SynchronetDoorType::kDoorSys52 : SynchronetDoorType::kDoorSys31;
    if (DropFileOf(files, door::DropFormat::kDoor32Sys)) return SynchronetDoorType::kDoor32Sys;
    if (DropFileOf(files, door::DropFormat::kChainTxt)) return SynchronetDoorType::kChainTxt;
    // Also the answer when `files` holds none of the three formats above. Open asks for the type
    // whatever the host is, but only the write-back path uses it.
    return SynchronetDoorType::kDorInfo;
}

std::string PackageOf(const hostbase::ConfiguredHost& host) {
    return std::string(hostbase::PackageName(host.choice.kind));
}

// A host whose user base the door writes itself reads no file back.
HostStatus RefuseWriteBack(const hostbase::ConfiguredHost& host, const DoorHostRequest& request) {
    const std::string kind(hostbase::KindText(host.choice.kind));
    if (request.writeBack && *request.writeBack != hostbase::WriteBackFile::kNone)
        return Failure::Usage("--host " + kind + ": " + PackageOf(host) +
                              " reads no file back after a door; the door writes the new level into its user base "
                              "itself: leave --write-back out");
    if (request.figures == door::FiguresFrom::kStored)
        return Failure::Usage("--host " + kind + ": the transfer figures come from " + PackageOf(host) +
                              "'s user base; leave --figures out");
    return Done{};
}

HostResult<door::Figure<std::int64_t>> HostFigure(std::int64_t value, std::int64_t high, const char* what,
                                                  const std::string& source) {
    if (value < 0 || value > high)
        return Failure{0, source + ": " + what + " " + std::to_string(value) + " is outside 0 to " +
                              std::to_string(high) + "; correct the caller's record in the host"};
    return door::Figure<std::int64_t>{value, door::FieldPlace{source, 0}};
}

// Makes one note of several lines: "a" and "b" become "a; b", and no lines give an empty text.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "; ") + line;
    return text;
}

}  // namespace

HostResult<std::unique_ptr<DoorHost>> DoorHost::Open(hostbase::ConfiguredHost chosen, const DoorHostRequest& request,
                                                     const std::vector<door::DropFile>& files,
                                                     const door::Figure<std::string>& name) {
    std::unique_ptr<DoorHost> host(new DoorHost());
    host->host_ = std::move(chosen);
    host->doorType_ = SynchronetTypeOf(files);
    HostResult<std::unique_ptr<hostbase::HostUserBase>> opened =
        hostbase::OpenHostUserBase(host->host_.choice.kind, host->host_.choice.installation, host->host_.settings);
    if (!opened) return opened.Error();
    host->userBase_ = std::move(*opened);
    // A successful opening may still hold a null pointer, which marks a host that reads a file
    // back. Such a host needs no key and no figures here, so key_ and read_ stay empty, and code
    // on its path must not dereference them.
    if (!host->userBase_) {
        HostResult<hostbase::WriteBackFile> writeBack = hostbase::SynchronetWriteBack(host->doorType_, request.writeBack);
        if (!writeBack) return writeBack.Error();
        host->writeBack_ = *writeBack;
        return host;
    }
    // The options are weighed before the key is looked up, so an unfit option is reported ahead of
    // a fault in the drop files.
    if (const HostStatus refused = RefuseWriteBack(host->host_, request); !refused) return refused.Error();
    HostResult<door::Figure<std::int64_t>> key = door::HostKeyOf(files);
    if (!key) return key.Error();
    host->key_ = *key;
    HostResult<hostbase::HostCallerFigures> read = host->userBase_->ReadCaller(key->value, name.value);
    if (!read) return read.Error();
    host->read_ = std::move(*read);
    return host;
}

// Works on its own copy: the pointers in `taken` lead into the parameter, and a failure drops it,
// so the caller gets no half-replaced figures. Of several bad figures the first in the list is
// reported. minutesLeft is not in the list and keeps the value it came with.
HostResult<door::DropFigures> DoorHost::WithHostFigures(door::DropFigures figures) const {
    if (!read_) return figures;
    // The bounds of 16-bit levels and 32-bit counters, held in 64 bits so that a larger value can
    // be seen and refused rather than cut off.
    constexpr std::int64_t kMaxLevel = std::numeric_limits<std::uint16_t>::max();
    constexpr std::int64_t kMaxCounter = std::numeric_limits<std::uint32_t>::max();
    const std::pair<std::optional<door::Figure<std::int64_t>>*, HostResult<door::Figure<std::int64_t>>> taken[] = {
        {&figures.level, HostFigure(read_->level, kMaxLevel, "the level", read_->source)},
        {&figures.numUploads, HostFigure(read_->numUploads, kMaxCounter, "the files uploaded", read_->source)},
        {&figures.numDownloads, HostFigure(read_->numDownloads, kMaxCounter, "the files downloaded", read_->source)},
        {&figures.kbUploaded, HostFigure(read_->kbUploaded, kMaxCounter, "the Kbytes uploaded", read_->source)},
        {&figures.kbDownloaded, HostFigure(read_->kbDownloaded, kMaxCounter, "the Kbytes downloaded", read_->source)},
    };
    for (const auto& [into, figure] : taken) {
        if (!figure) return figure.Error();
        *into = *figure;
    }
    return figures;
}

std::vector<std::string> DoorHost::FigureLines(const door::DropFigures& figures) const {
    // Figures read from one place share a line, in the order they are listed.
    std::vector<std::pair<std::string, std::vector<std::string>>> places;
    const auto add = [&](const char* what, const std::optional<door::Figure<std::int64_t>>& figure) {
        if (!figure) return;
        const std::string item =
            figure->place.line > 0 ? std::string(what) + " (line " + std::to_string(figure->place.line) + ")" : what;
        for (auto& [place, items] : places)
            if (place == figure->place.file) {
                items.push_back(item);
                return;
            }
        places.push_back({figure->place.file, {item}});
    };
    add("level", figures.level);
    add("files up", figures.numUploads);
    add("files down", figures.numDownloads);
    add("Kbytes up", figures.kbUploaded);
    add("Kbytes down", figures.kbDownloaded);
    add("minutes left", figures.minutesLeft);
    std::vector<std::string> lines;
    for (const auto& [place, items] : places) {
        std::string line;
        for (std::size_t i = 0; i < items.size(); ++i)
            line += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
        lines.push_back(line + " from " + place);
    }
    if (key_)
        lines.push_back("the caller is user " + std::to_string(key_->value) + " of " + PackageOf(host_) + " by " +
                        key_->place.file + " line " + std::to_string(key_->place.line));
    if (writeBack_)
        lines.push_back(PackageOf(host_) + " writes its drop files from the caller's own record");
    return lines;
}

run::HostApplied DoorHost::Apply(const run::RunOutcome& outcome, bool dryRun,
                                 const std::function<HostStatus()>& writeBack) {
    // Open fills either userBase_ or writeBack_, so this test also settles which optionals the
    // chosen branch may dereference. `writeBack` is not called for a host with a user base.
    return userBase_ ? ApplyToUserBase(outcome, dryRun) : ApplyByWriteBack(outcome, dryRun, writeBack);
}

run::HostApplied DoorHost::ApplyToUserBase(const run::RunOutcome& outcome, bool dryRun) {
    // Both values are widened before the subtraction, so the difference can be negative: 60
    // minutes before and 45 after give -15.
    const hostbase::LevelChange change{outcome.oldLevel, outcome.newLevel,
                                       std::int32_t{outcome.minutesAfter} - std::int32_t{outcome.minutesBefore}};
    const std::string& source = read_->source;
    run::HostApplied applied;
    // Without a change `outcome` stays unset too, so there is nothing about the host to record.
    if (change.oldLevel == change.newLevel && change.minutesAdded == 0) {
        applied.lines.push_back(source + ": nothing to write, the level stays " + std::to_string(change.oldLevel));
        return applied;
    }
    if (dryRun) {
        applied.lines.push_back(source + ": level " + std::to_string(change.oldLevel) + " -> " +
                                std::to_string(change.newLevel) + " would be written");
        return applied;
    }
    HostResult<std::vector<std::string>> written = userBase_->ApplyChange(key_->value, change);
    if (!written) {
        // A failed write sets both `failure` and an outcome marked as not changed, so the reason
        // is kept with the level change as well.
        applied.failure = written.Error().reason;
        applied.outcome = userbase::LevelChangeRow::HostOutcome{source, false, written.Error().reason};
        return applied;
    }
    // The lines are moved out of `written` here, so the note below has to be joined from
    // applied.lines.
    applied.lines = std::move(*written);
    applied.outcome = userbase::LevelChangeRow::HostOutcome{source, true, Joined(applied.lines)};
    return applied;
}

run::HostApplied DoorHost::ApplyByWriteBack(const run::RunOutcome& outcome, bool dryRun,
                                            const std::function<HostStatus()>& writeBack) {
    const std::int32_t minutesAdded = std::int32_t{outcome.minutesAfter} - std::int32_t{outcome.minutesBefore};
    const std::string host = PackageOf(host_) + " " + host_.choice.installation.string();
    run::HostApplied applied;
    if (outcome.oldLevel == outcome.newLevel && minutesAdded == 0) {
        applied.lines.push_back(PackageOf(host_) + ": nothing to write back, the level stays " +
                                std::to_string(outcome.oldLevel));
        return applied;
    }
    // Worked out before the dry run returns and before anything is written: a level change that
    // the chosen file cannot carry fails in a dry run too, and leaves the file unwritten.
    HostResult<std::string> level = hostbase::SynchronetLevelLine(*writeBack_, outcome.oldLevel, outcome.newLevel);
    if (!level) {
        applied.failure = level.Error().reason;
        applied.outcome = userbase::LevelChangeRow::HostOutcome{host, false, level.Error().reason};
        return applied;
    }
    if (dryRun) {
        applied.lines.push_back(PackageOf(host_) + ": level " + std::to_string(outcome.oldLevel) + " -> " +
                                std::to_string(outcome.newLevel) + " would be written back");
        return applied;
    }
    if (const HostStatus written = writeBack(); !written) {
        applied.failure = written.Error().reason;
        applied.outcome = userbase::LevelChangeRow::HostOutcome{host, false, written.Error().reason};
        return applied;
    }
    applied.lines.push_back(*level);
    if (minutesAdded != 0) applied.lines.push_back(hostbase::SynchronetMinutesLine(doorType_, minutesAdded));
    applied.outcome = userbase::LevelChangeRow::HostOutcome{host, true, Joined(applied.lines)};
    return applied;
}

}  // namespace tolvane::host::commands
