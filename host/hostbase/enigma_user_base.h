// ENiGMA 1/2's user base: INSTALLATION/db/user.sqlite3, SQLite in WAL mode.
//
//   user(id, user_name UNIQUE, ...)                   the key is the user id (DOOR.SYS line 26)
//   user_group_member(group_name, user_id)            the groups, whence ENiGMA's level
//   user_property(user_id, prop_name, prop_value)     ul_total_count, dl_total_count (files) and
//                                                     ul_total_bytes, dl_total_bytes, as text
//
// ENiGMA holds it open with a 5 s busy timeout, and its waits freeze the
// whole server. So a read takes a read-only connection of its own, which
// never blocks ENiGMA in WAL mode, and a change one short BEGIN IMMEDIATE
// transaction on a connection of its own, which waits at most its bound for
// ENiGMA's write lock; no connection is kept between the calls, so nothing
// is held while the caller looks at the screen.
//
// A base without its -wal file is one nobody has open (ENiGMA keeps it
// while it runs): it is read as an immutable file, which creates no -wal and
// -shm of the reader's own, so that a reader of another user leaves ENiGMA
// nothing it cannot write and a read-only db folder serves as well.
//
// Only the marker groups of the level map are ever written; nothing else of
// the user base changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/base/host_error.h"
#include "host/hostbase/enigma_level_map.h"
#include "host/hostbase/host_user_base.h"

namespace tolvane::host::hostbase {

class EnigmaUserBase final : public HostUserBase {
public:
    // How long a change waits for ENiGMA's write lock: far below the 5 s
    // after which ENiGMA's own waits give up.
    static constexpr std::chrono::milliseconds kLockWait{2000};

    // Checks that INSTALLATION/db/user.sqlite3 is ENiGMA's user base (its
    // three tables readable); holds no connection afterwards.
    static HostResult<std::unique_ptr<EnigmaUserBase>> Open(const std::filesystem::path& installation,
                                                            const EnigmaLevelMap& map,
                                                            std::chrono::milliseconds lockWait = kLockWait);

    // The caller's level is the one its marker group keeps, else ENiGMA's
    // own; its Kbytes are its bytes / 1024, rounded down as ENiGMA's
    // DOOR.SYS has them; a property it lacks (or holds empty) is 0.
    // `dropFileName` is the user name as the drop file has it (DOOR.SYS
    // line 36), which may lack the characters that ENiGMA leaves out of a
    // file name.
    HostResult<HostCallerFigures> ReadCaller(std::int64_t key, std::string_view dropFileName) override;

    // Sets the marker group of `change.newLevel` and takes away any other
    // marker, or takes every marker away at ENiGMA's own level of the
    // caller. Refused, changing nothing, when the caller's level is no
    // longer `change.oldLevel` (its groups changed during the door), for a
    // level the map has no marker for, and when ENiGMA holds its lock past
    // the wait. ENiGMA keeps no minutes per caller: the lines say the
    // minutes of a lowering are not applied.
    HostResult<std::vector<std::string>> ApplyChange(std::int64_t key, const LevelChange& change) override;

    // Each level of `policy` (a tier's SECURITYn and SECURITYn - 1, a
    // limits row's level) that the level map has no marker group for.
    std::vector<HostFinding> Check(const PolicyLevels& policy) override;

    const std::filesystem::path& Database() const { return database_; }

private:
    EnigmaUserBase(std::filesystem::path database, EnigmaLevelMap map, std::chrono::milliseconds lockWait)
        : database_(std::move(database)), map_(std::move(map)), lockWait_(lockWait) {}

    std::filesystem::path database_;
    EnigmaLevelMap map_;
    std::chrono::milliseconds lockWait_;
};

// The user base of the ENiGMA installed at `installation` (the folder its
// oputil.js runs from), for `--host enigma:PATH`.
HostResult<std::unique_ptr<HostUserBase>> OpenEnigmaUserBase(const std::filesystem::path& installation,
                                                             const EnigmaLevelMap& map);

}  // namespace tolvane::host::hostbase
