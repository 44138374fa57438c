// The user base: the callers, the limits per security level and the message
// base, as every command sees it, whichever database holds it (DIR/bbs.db,
// or a PostgreSQL database that the nodes of several machines share).
//
// Several nodes use one user base at once: no lock is held while a run goes
// on, and a run's result is saved in one short transaction as changes
// relative to the row as it then is.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/host_error.h"
#include "host/module_loader/lent_records.h"

namespace tolvane::host::userbase {

// A caller's row, checked to fit the user record.
struct CallerRow {
    std::string name;                 // as stored (UTF-8): the row's key
    module_loader::CallerValues values;     // name converted to CP437
    std::int16_t minutesLeft = 0;
};

struct MessageRow {
    std::int64_t id = 0;  // set when read back
    std::uint16_t area = 0;
    std::string sender;     // UTF-8
    std::string recipient;  // UTF-8
    std::string subject;    // UTF-8
    std::string body;       // raw CP437 bytes
    std::uint8_t flags = 0;
    std::string postedAt;   // ISO-8601, UTC
};

// One saved change of a caller's level. `ratio` says why: "kbytes",
// "files" or "both" for the ratio that was exceeded on a lowering, "kept"
// when both were kept on a raise.
struct LevelChangeRow {
    std::int64_t id = 0;        // set when read back
    std::string userName;       // UTF-8, as in users
    std::uint16_t node = 1;
    std::string changedAt;      // ISO-8601, UTC
    std::uint16_t oldLevel = 0;
    std::uint16_t newLevel = 0;
    std::int16_t minutesBefore = 0;
    std::int16_t minutesAfter = 0;  // as the run left them, before other nodes' changes
    std::uint32_t numDownloads = 0;
    std::uint32_t kbDownloaded = 0;
    std::uint32_t numUploads = 0;
    std::uint32_t kbUploaded = 0;
    std::string ratio;

    // What became of the change in the user base of the BBS package a door
    // ran under, as the door said once it was saved: unset for a run with no
    // such host, and for a door that ended before it could say.
    struct HostOutcome {
        std::string host;     // the host's record: "WWIV /srv/wwiv/data/user.lst, user 2"
        bool changed = false;  // whether the host holds the new level
        std::string note;     // what was written, or why the host was not changed
    };
    std::optional<HostOutcome> host;
};

// What a run changes. Nothing is written when it holds no change.
struct RunChanges {
    std::string callerName;                        // the row's key
    // The row as a door's drop files gave it, stored (added, or put in place
    // of the row as it is) before the other changes, in the same transaction.
    std::optional<CallerRow> putCaller;
    std::optional<std::uint16_t> securityLevel;    // set only when the module changed it
    std::int32_t minutesDelta = 0;                 // added to the stored minutes
    std::vector<MessageRow> messages;
    std::optional<LevelChangeRow> levelChange;     // the history row of a level change
    // The row as the run read it: the save applies only while the row still
    // holds these values, so that a run never saves over a change it did not
    // see (another run of the caller, a sysop's edit).
    std::optional<CallerRow> asRead;

    bool Empty() const { return !putCaller && !securityLevel && minutesDelta == 0 && messages.empty() && !levelChange; }
};

// One users row of a whole-base read. When a value does not fit its field,
// `refusal` says why, in the words a run of that caller would be refused
// with, and the values are not to be used.
struct ScannedCaller {
    std::string_view name;          // UTF-8, as stored; valid until the scan's next row
    module_loader::CallerValues values;   // the name is left empty: a preview reads none
    std::int16_t minutesLeft = 0;
    std::optional<std::string> refusal;
    // With a refusal: the kind of fault without the row's own value, the
    // same for every row refused alike ("minutes_left is outside
    // -32768..32767"), and the column at fault ("name" for the name).
    std::string faultKind;
    std::string_view faultColumn;
    bool levelFits = false;  // security_level fits its field, even when another value does not
};

// A streaming read of every caller, in one read transaction, for commands
// that look at the whole user base without running anybody. One row is held
// at a time, so memory does not grow with the number of callers. Everything
// read through the user base until Finish, the limits included, sees one
// state of it. Every operation returns the one line of what it could not do.
class CallerScan {
public:
    virtual ~CallerScan() = default;

    virtual HostResult<std::int64_t> CountCallers() = 0;
    // The most characters a caller's name has.
    virtual HostResult<std::int64_t> LongestName() = 0;
    // The next row in table order into `caller`; false after the last.
    virtual HostResult<bool> Next(ScannedCaller& caller) = 0;
    // Ends the read transaction.
    virtual HostStatus Finish() = 0;
};

// A users row of a page read, which owns its name.
struct ListedCaller {
    std::string name;
    ScannedCaller row;  // row.name is left empty: take Row()

    ScannedCaller Row() const {
        ScannedCaller viewed = row;
        viewed.name = name;
        return viewed;
    }
};

// The policy a BBS directory last ran or was checked with, as a shared user
// base keeps it (the table directory_policies).
struct DirectoryPolicyRow {
    std::string directory;    // "MACHINE:/srv/bbs/"
    std::string fingerprint;
    std::string policy;       // KEY=VALUE lines
    std::string writtenAt;    // ISO-8601, UTC
};

// Every operation that can fail returns its Failure with a one-line reason,
// the whole line a command shows.
class UserBase {
public:
    enum class Access { kReadWrite, kReadOnly };
    // Told once, with the line to show, when another node keeps the database
    // busy or its server is not answering, and this one waits for it.
    using BusyNotice = void (*)(std::string_view line);

    virtual ~UserBase() = default;

    // The caller that `name` picks as PickCallerName picks one (the name
    // given exactly, else the one that differs from it only in ASCII case),
    // or nullopt. Fails when a value of the row does not fit its field, or
    // the name is ambiguous.
    virtual HostResult<std::optional<CallerRow>> FindCaller(std::string_view name) = 0;

    // Up to `count` names of callers, those closest to `name` first (by the
    // letters to change, add or drop, ASCII letters compared without case).
    virtual HostResult<std::vector<std::string>> ClosestCallerNames(std::string_view name, std::size_t count) = 0;

    // The limits rows in ascending position; fails when a value does not fit
    // its field.
    virtual HostResult<std::vector<module_loader::LimitValues>> LoadLimits() = 0;

    // What a run starts from: its caller, found as FindCaller finds one, and
    // when there is one, the limits. Fails as those do.
    struct RunStart {
        std::optional<CallerRow> caller;
        std::vector<module_loader::LimitValues> limits;
    };
    virtual HostResult<RunStart> ReadRunStart(std::string_view name) {
        HostResult<std::optional<CallerRow>> caller = FindCaller(name);
        if (!caller) return caller.Error();
        if (!*caller) return RunStart{};
        HostResult<std::vector<module_loader::LimitValues>> limits = LoadLimits();
        if (!limits) return limits.Error();
        return RunStart{std::move(*caller), std::move(*limits)};
    }

    // The limits rows with their positions, in ascending position; fails as
    // LoadLimits does.
    struct PositionedLimit {
        std::int64_t position = 0;
        module_loader::LimitValues values;
    };
    virtual HostResult<std::vector<PositionedLimit>> LoadLimitRows() = 0;

    // Every caller's name and level, by name (byte order); levels as stored.
    struct CallerLevel {
        std::string name;
        std::int64_t level = 0;
    };
    virtual HostResult<std::vector<CallerLevel>> ListCallerLevels() = 0;

    // A page of callers in name order, ASCII letters compared without case,
    // read through the name index: those whose name begins with `prefix`
    // (letters without case; every caller when empty), `offset` of them
    // skipped, at most `count`.
    virtual HostResult<std::vector<ListedCaller>> ListCallersByName(std::string_view prefix, std::int64_t offset,
                                                                   std::int64_t count) = 0;
    // How many callers' names begin with `prefix`, as ListCallersByName reads them.
    virtual HostResult<std::int64_t> CountCallersNamed(std::string_view prefix) = 0;

    // One run per caller at a time across machines: a hold on the caller
    // `name` that the user base's server keeps for this connection, let go
    // of when the hold is destroyed or the connection ends. Waits up to
    // `wait` while another run holds it, then fails with the line of
    // base::CallerBusyReason, which names the holder's place when it is not
    // `place` (base::RunPlace of this run). nullptr from a user base no other
    // machine shares (bbs.db), where the host's lock file serves.
    class CallerHold {
    public:
        virtual ~CallerHold() = default;
    };
    virtual HostResult<std::unique_ptr<CallerHold>> HoldCaller(std::string_view name, std::uint16_t node,
                                                               std::chrono::milliseconds wait,
                                                               std::string_view place) = 0;

    // Writes a run's changes in one transaction; fails and writes nothing
    // when they cannot all be saved. A failure of kind kOutcomeUnknown may
    // have saved them all: the commit was sent and its outcome could not be
    // learned.
    virtual HostStatus SaveRunChanges(const RunChanges& changes) = 0;
    // The id of the level_changes row that the last SaveRunChanges wrote, or
    // nullopt when it wrote none.
    virtual std::optional<std::int64_t> SavedLevelChangeId() const = 0;
    // Appends what became of the saved level change `levelChangeId` in the
    // door's host, in a short transaction of its own. The table that keeps
    // it, level_change_hosts, is made with its first row.
    virtual HostStatus RecordHostOutcome(std::int64_t levelChangeId, const LevelChangeRow::HostOutcome& outcome) = 0;
    // What the run's line should say of a save that took a turn of its own
    // yet saved (a commit whose answer was lost, then found to have taken).
    virtual std::optional<std::string> SaveWarning() const { return std::nullopt; }

    // Messages, oldest first; only those to `recipient` (ASCII letters
    // compared without case) when it is given.
    virtual HostResult<std::vector<MessageRow>> ListMessages(const std::optional<std::string>& recipient) = 0;

    // Begins a read of every caller.
    virtual HostResult<std::unique_ptr<CallerScan>> ScanCallers() = 0;

    // Level changes, oldest first; only those of `user` (compared as in
    // FindCaller) and those at or after `since` (an ISO-8601 UTC prefix such
    // as "2026-01-31") when given. Empty when there is no history yet.
    virtual HostResult<std::vector<LevelChangeRow>> ListLevelChanges(const std::optional<std::string>& user,
                                                                     const std::optional<std::string>& since) = 0;
    virtual HostResult<bool> HasLevelChanges() = 0;

    // Whether a users row is named `name`, letters compared without case.
    virtual HostResult<bool> CallerExists(std::string_view name) = 0;

    // The names of the lookup indexes that the user base lacks.
    virtual HostResult<std::vector<std::string>> MissingIndexes() = 0;

    // What the user base could not mend when it was opened, for a warning
    // after the run: the lookup indexes it lacked and could not add.
    virtual std::optional<std::string> OpenWarning() const = 0;

    // A users row to add, its values as they are to be stored.
    struct NewCaller {
        std::string_view name;
        std::int64_t securityLevel = 0;
        std::int64_t numDownloads = 0;
        std::int64_t kbDownloaded = 0;
        std::int64_t numUploads = 0;
        std::int64_t kbUploaded = 0;
        std::int64_t minutesLeft = 0;
    };
    // A caller's row as read, to be stored again as it is.
    static NewCaller AsNewCaller(const CallerRow& caller) {
        return {caller.name,          caller.values.securityLevel, caller.values.numDownloads, caller.values.kbDownloaded,
                caller.values.numUploads, caller.values.kbUploaded,    caller.minutesLeft};
    }
    virtual HostStatus AddCaller(const NewCaller& caller) = 0;
    // A limits row to add, its values as they are to be stored.
    struct NewLimit {
        std::int64_t position = 0;
        std::int64_t level = 0;
        std::int64_t timeLimit = 0;
        std::int64_t freeDownloadKb = 0;
        std::int64_t ratioPercent = 0;
    };
    virtual HostStatus AddLimit(const NewLimit& limit) = 0;

    // The positions of the limits rows, ascending, whatever their values.
    virtual HostResult<std::vector<std::int64_t>> ListLimitPositions() = 0;

    // Whether the user base keeps each BBS directory's policy: one that the
    // directories of several machines share. bbs.db belongs to one.
    virtual bool KeepsDirectoryPolicies() const { return false; }
    // The fingerprint stored for `directory`, as read with the tables' shape
    // when the user base was opened (no round trip of its own); nullopt when
    // none was stored or it could not be read.
    virtual std::optional<std::string> OpenedPolicyFingerprint(std::string_view /*directory*/) const {
        return std::nullopt;
    }
    // Stores `row` in place of the directory's row, in a short transaction of
    // its own (made read-write on a read-only connection too), the table
    // made when the user base lacks it.
    virtual HostStatus RecordDirectoryPolicy(const DirectoryPolicyRow& /*row*/) { return Done{}; }
    // Every directory's stored policy, by directory.
    virtual HostResult<std::vector<DirectoryPolicyRow>> ListDirectoryPolicies() {
        return std::vector<DirectoryPolicyRow>{};
    }

    // The rows of an import, their values as they are to be stored.
    struct ImportedRows {
        std::vector<NewCaller> callers;
        std::vector<NewLimit> limits;
    };
    // Writes every row of `rows` in one transaction: each added, or with
    // `replace`, written over the stored row of the same name or position.
    // Fails and writes nothing when any of them cannot be written.
    virtual HostStatus ImportRows(const ImportedRows& rows, bool replace) = 0;
};

}  // namespace tolvane::host::userbase
