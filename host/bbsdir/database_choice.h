// Which database holds a BBS directory's user base. By default DIR/bbs.db;
// DIR/tolvane.conf may name a PostgreSQL database instead, so that the BBS
// directories of several machines share one user base:
//
//   # comment
//   database = postgresql://USER@HOST/DB     (a libpq URI or keyword string)
//
// TOLVANE_DATABASE in the environment, when set and not empty, overrides it.
// The same file names the BBS package a door runs under (`host = KIND:PATH`)
// and holds that package's adapter settings (`KIND.NAME = VALUE`, or words
// with blanks, `KIND NAME ... = VALUE`); see hostbase/host_choice.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/host_error.h"
#include "host/bbsdir/bbs_dir.h"

namespace tolvane::host::bbsdir {

inline constexpr const char* kDatabaseVariable = "TOLVANE_DATABASE";

struct DatabaseChoice {
    std::optional<std::string> postgres;  // a libpq connection text; unset: DIR/bbs.db
};

// One setting of tolvane.conf.
struct ConfSetting {
    std::string key;  // "database", "host", or a host adapter's: "KIND.NAME", "KIND NAME ..."
    std::string value;
    int line = 0;
};

// The settings of a door directory, for check: the BBS package the door
// runs under (for one without an adapter), the user it runs the door as,
// and the folder it writes its drop files in and reads them back from.
inline constexpr std::string_view kDoorHostKey = "door_host";
inline constexpr std::string_view kDoorUserKey = "door_user";
inline constexpr std::string_view kDoorDropFolderKey = "door_drop_folder";
bool IsDoorKey(std::string_view key);

// The settings of tolvane.conf in their order, none without the file. Fails
// for a file that cannot be read, a line that sets nothing, an unknown key,
// a key set twice and an empty value. No line quotes the file's text: it may
// hold a password.
HostResult<std::vector<ConfSetting>> ReadConfSettings(const BbsLayout& layout);

// TOLVANE_DATABASE, else tolvane.conf, else bbs.db. Fails as
// ReadConfSettings does.
HostResult<DatabaseChoice> ReadDatabaseChoice(const BbsLayout& layout);

// Writes tolvane.conf naming `connectionText`, readable by its owner only
// since the text may hold a password.
HostStatus WriteDatabaseConf(const BbsLayout& layout, const std::string& connectionText);

}  // namespace tolvane::host::bbsdir
