/*
 * Chooses the file that carries a door's new level back to Synchronet, and words the summary lines
 * on what becomes of level and minutes. The functions keep no state and touch no file: the writing
 * itself is left to the caller. The file SynchronetWriteBack returns is the one to hand to
 * SynchronetLevelLine.
 */
#include "host/hostbase/synchronet_read_back.h"

namespace tolvane::host::hostbase {
namespace {

const char* TypeName(SynchronetDoorType type) {
    switch (type) {
        case SynchronetDoorType::kDoorSys52: return "a DOOR.SYS door";
        case SynchronetDoorType::kDoorSys31: return "a 31-line DOOR.SYS door";
        case SynchronetDoorType::kChainTxt: return "a CHAIN.TXT door";
        case SynchronetDoorType::kDoor32Sys: return "a DOOR32.SYS door";
        case SynchronetDoorType::kDorInfo: return "a DORINFOn.DEF door";
    }
    return "";
}

const char* OptionText(WriteBackFile file) {
    switch (file) {
        case WriteBackFile::kNone: return "none";
        case WriteBackFile::kDoorSys: return "door.sys";
        case WriteBackFile::kModUser: return "moduser";
    }
    return "";
}

// Every value but kDoorSys gives MODUSER.DAT, kNone included, so pass only a file that is read
// back.
const char* FileName(WriteBackFile file) { return file == WriteBackFile::kDoorSys ? "DOOR.SYS" : "MODUSER.DAT"; }

}  // namespace

HostResult<WriteBackFile> SynchronetWriteBack(SynchronetDoorType type, std::optional<WriteBackFile> asked) {
    // Tested before `asked`, since no --write-back value could make this type work.
    if (type == SynchronetDoorType::kDorInfo)
        return Failure::Usage(
            "--host synchronet: Synchronet reads EXITINFO.BBS back after a DORINFOn.DEF door, which this door does "
            "not write; set the door's drop file type to DOOR.SYS, CHAIN.TXT or DOOR32.SYS");
    const bool doorSys = type == SynchronetDoorType::kDoorSys52 || type == SynchronetDoorType::kDoorSys31;
    const WriteBackFile read = doorSys ? WriteBackFile::kDoorSys : WriteBackFile::kModUser;
    // For kChainTxt `read` is kModUser: an `asked` of kDoorSys is refused, and none given yields
    // kModUser. An explicit kNone is refused too, as `read` is never kNone.
    if (asked && *asked != read)
        return Failure::Usage(std::string("--host synchronet: Synchronet reads ") + FileName(read) + " back after " +
                              TypeName(type) + ", so --write-back " + OptionText(*asked) +
                              " would not reach it; leave --write-back out, or give --write-back " + OptionText(read));
    return read;
}

std::string SynchronetMinutesLine(SynchronetDoorType type, std::int32_t minutesAdded) {
    const std::string minutes = "the " + std::to_string(minutesAdded) + " minutes the change adds";
    switch (type) {
        case SynchronetDoorType::kDoorSys52:
            return minutes + " go to Synchronet's minute bank (DOOR.SYS line 42), where they outlast the call";
        case SynchronetDoorType::kChainTxt:
        case SynchronetDoorType::kDoor32Sys:
            return minutes + " go to Synchronet's minute bank (MODUSER.DAT line 9), where they outlast the call";
        case SynchronetDoorType::kDoorSys31:
        case SynchronetDoorType::kDorInfo: break;
    }
    return minutes + " are not applied: Synchronet reads no minutes back from " + TypeName(type);
}

HostResult<std::string> SynchronetLevelLine(WriteBackFile file, std::uint16_t oldLevel, std::uint16_t newLevel) {
    // The limit itself is refused: 89 passes, 90 fails. Only the new level is tested, so a caller
    // may come down from 90 or above.
    if (newLevel >= kSynchronetSysopLevel)
        return Failure{0, "Synchronet takes no level of " + std::to_string(kSynchronetSysopLevel) +
                              " or more from a door: level " + std::to_string(newLevel) +
                              " not written back; keep TOLVANE's tiers below " +
                              std::to_string(kSynchronetSysopLevel)};
    return std::string("Synchronet: level ") + std::to_string(oldLevel) + " -> " + std::to_string(newLevel) +
           " written back in " + FileName(file) + ", which Synchronet reads when the door ends";
}

}  // namespace tolvane::host::hostbase
