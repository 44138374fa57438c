// bbs.db: the user base, the limits per security level and the message base.
//
//   users(name TEXT PRIMARY KEY, security_level INTEGER NOT NULL,
//         num_downloads INTEGER NOT NULL DEFAULT 0, kb_downloaded INTEGER NOT NULL DEFAULT 0,
//         num_uploads INTEGER NOT NULL DEFAULT 0, kb_uploaded INTEGER NOT NULL DEFAULT 0,
//         minutes_left INTEGER NOT NULL DEFAULT 0)
//   limits(position INTEGER PRIMARY KEY, level INTEGER NOT NULL, time_limit INTEGER NOT NULL,
//          free_download_kb INTEGER NOT NULL, ratio_percent INTEGER NOT NULL)
//   messages(id INTEGER PRIMARY KEY AUTOINCREMENT, area INTEGER NOT NULL, sender TEXT NOT NULL,
//            recipient TEXT NOT NULL, subject TEXT NOT NULL, body BLOB NOT NULL,
//            flags INTEGER NOT NULL, posted_at TEXT NOT NULL)
//   level_changes(id INTEGER PRIMARY KEY AUTOINCREMENT, user_name TEXT NOT NULL,
//         node INTEGER NOT NULL, changed_at TEXT NOT NULL, old_level INTEGER NOT NULL,
//         new_level INTEGER NOT NULL, minutes_before INTEGER NOT NULL,
//         minutes_after INTEGER NOT NULL, num_downloads INTEGER NOT NULL,
//         kb_downloaded INTEGER NOT NULL, num_uploads INTEGER NOT NULL,
//         kb_uploaded INTEGER NOT NULL, ratio TEXT NOT NULL)
//     with the index level_changes_by_user(user_name COLLATE NOCASE, id).
//     The host adds it to a bbs.db that lacks it when it first opens one
//     for writing; the other tables are left as they are.
//
//   users_name_nocase ON users(name COLLATE NOCASE)
//   messages_recipient_nocase ON messages(recipient COLLATE NOCASE)
//
// Texts are UTF-8; a message body is the raw CP437 bytes the module posted.
// Several nodes use one bbs.db at once: every connection waits for a busy
// database, no lock is held while a run goes on, and a run's result is saved
// in one short transaction as changes relative to the row as it then is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/lent_records.h"

struct sqlite3;

namespace tolvane::bbs {

// A caller's row, checked to fit the user record.
struct CallerRow {
    std::string name;                 // as stored (UTF-8): the row's key
    records::CallerValues values;     // name converted to CP437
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
};

// What a run changes. Nothing is written when it holds no change.
struct RunChanges {
    std::string callerName;                        // the row's key
    std::optional<std::uint16_t> securityLevel;    // set only when the module changed it
    std::int32_t minutesDelta = 0;                 // added to the stored minutes
    std::vector<MessageRow> messages;
    std::optional<LevelChangeRow> levelChange;     // the history row of a level change

    bool Empty() const { return !securityLevel && minutesDelta == 0 && messages.empty() && !levelChange; }
};

class BbsDatabase {
public:
    enum class Access { kReadWrite, kReadOnly };

    // Called once, when this connection first has to wait for a busy bbs.db.
    using BusyNotice = void (*)(const std::filesystem::path& database);

    // Opens an existing bbs.db and checks its schema; throws HostError. Read
    // and write access adds the lookup indexes and the history table that the
    // bbs.db lacks.
    static BbsDatabase Open(const std::filesystem::path& path, Access access = Access::kReadWrite,
                            BusyNotice busyNotice = nullptr);
    // Creates a new bbs.db with the schema; throws HostError.
    static BbsDatabase Create(const std::filesystem::path& path);

    BbsDatabase(BbsDatabase&& other) noexcept;
    BbsDatabase& operator=(BbsDatabase&&) = delete;
    ~BbsDatabase();

    // The names of the lookup indexes that the bbs.db lacks: without them
    // each lookup of a caller or a recipient reads the whole table.
    std::vector<std::string> MissingIndexes();
    // Why the indexes the bbs.db lacked could not be added, if so.
    const std::optional<std::string>& IndexProblem() const { return indexProblem_; }

    // The caller whose name matches `name` with ASCII letters compared
    // without case (an exact match first), or nullopt. Throws HostError when
    // a value of the row does not fit its field, or the name is ambiguous.
    std::optional<CallerRow> FindCaller(std::string_view name);

    // Up to `count` names of callers, those closest to `name` first (by the
    // letters to change, add or drop, ASCII letters compared without case).
    std::vector<std::string> ClosestCallerNames(std::string_view name, std::size_t count);

    // The limits rows in ascending position; throws HostError when a value
    // does not fit its field.
    std::vector<records::LimitValues> LoadLimits();

    // The limits rows with their positions, in ascending position; throws
    // HostError as LoadLimits does.
    struct PositionedLimit {
        std::int64_t position = 0;
        records::LimitValues values;
    };
    std::vector<PositionedLimit> LoadLimitRows();

    // Every caller's name and level, by name; levels as stored.
    struct CallerLevel {
        std::string name;
        std::int64_t level = 0;
    };
    std::vector<CallerLevel> ListCallerLevels();

    // Writes a run's changes in one transaction; throws HostError and writes
    // nothing when they cannot all be saved.
    void SaveRunChanges(const RunChanges& changes);

    // Messages, oldest first; only those to `recipient` (ASCII letters
    // compared without case) when it is given.
    std::vector<MessageRow> ListMessages(const std::optional<std::string>& recipient);

    // Level changes, oldest first; only those of `user` (compared as in
    // FindCaller) and those at or after `since` (an ISO-8601 UTC prefix such
    // as "2026-01-31") when given. Empty when bbs.db has no history yet.
    std::vector<LevelChangeRow> ListLevelChanges(const std::optional<std::string>& user,
                                                 const std::optional<std::string>& since);
    bool HasLevelChanges();

    // Whether a users row is named `name`, letters compared without case.
    bool CallerExists(std::string_view name);

    void AddCaller(std::string_view name, std::int64_t securityLevel, std::int64_t numDownloads,
                   std::int64_t kbDownloaded, std::int64_t numUploads, std::int64_t kbUploaded,
                   std::int64_t minutesLeft);
    void AddLimit(std::int64_t position, std::int64_t level, std::int64_t timeLimit,
                  std::int64_t freeDownloadKb, std::int64_t ratioPercent);

    // The open connection, for readers kept in files of their own (the
    // audit's scan of every caller).
    sqlite3* Connection() const { return db_; }

    // How long a connection waits for a database that another node holds.
    static constexpr int kBusyTimeoutMs = 30000;

private:
    explicit BbsDatabase(sqlite3* db, std::filesystem::path path);
    void CheckSchema();
    void AddMissingIndexes();
    void AddMissingTables();
    void InsertLevelChange(const LevelChangeRow& change);
    void Execute(const char* sql);
    struct BusyWait;
    static int WaitWhileBusy(void* wait, int attempt);
    [[noreturn]] void Fail(const std::string& what) const;

    sqlite3* db_;
    std::filesystem::path path_;
    std::optional<std::string> indexProblem_;
    // Kept apart so that the busy handler's pointer survives a move.
    std::unique_ptr<BusyWait> busyWait_;
};

}  // namespace tolvane::bbs
