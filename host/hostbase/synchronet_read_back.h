// How a door's verdict reaches Synchronet. Synchronet writes its drop files
// from the caller's true record, so the door takes every figure from them,
// and with the door's "Modify User Data" on it reads one file back when the
// door ends: DOOR.SYS for a DOOR.SYS door, MODUSER.DAT for a CHAIN.TXT or
// DOOR32.SYS door, EXITINFO.BBS for a DORINFOn.DEF door. Synchronet needs
// no user base of the door's: its adapter is the choice of that file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/base/host_error.h"

namespace tolvane::host::hostbase {

// The drop file Synchronet wrote for the door, by the door's type.
enum class SynchronetDoorType { kDoorSys52, kDoorSys31, kChainTxt, kDoor32Sys, kDorInfo };

// A file a door writes back for its host to read.
enum class WriteBackFile { kNone, kDoorSys, kModUser };

// Synchronet takes a level from a door only below its sysop level.
inline constexpr std::uint16_t kSynchronetSysopLevel = 90;

// The file Synchronet reads back after a door of `type`. `asked` is the
// --write-back given, if one was: it must be that file. Fails for a
// combination Synchronet ignores (a DOOR.SYS door written back as
// MODUSER.DAT changes nothing there) and for a DORINFOn.DEF door.
HostResult<WriteBackFile> SynchronetWriteBack(SynchronetDoorType type, std::optional<WriteBackFile> asked);

// What becomes of the minutes a change adds, in the summary's words: in
// Synchronet's minute bank, where they outlast the call, or, for a 31-line
// DOOR.SYS, nowhere.
std::string SynchronetMinutesLine(SynchronetDoorType type, std::int32_t minutesAdded);

// The summary's line of a level written back; fails for a level Synchronet
// would not take.
HostResult<std::string> SynchronetLevelLine(WriteBackFile file, std::uint16_t oldLevel, std::uint16_t newLevel);

}  // namespace tolvane::host::hostbase
