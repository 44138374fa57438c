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

// What a run changes. Nothing is written when it holds no change.
struct RunChanges {
    std::string callerName;                        // the row's key
    std::optional<std::uint16_t> securityLevel;    // set only when the module changed it
    std::int32_t minutesDelta = 0;                 // added to the stored minutes
    std::vector<MessageRow> messages;

    bool Empty() const { return !securityLevel && minutesDelta == 0 && messages.empty(); }
};

class BbsDatabase {
public:
    enum class Access { kReadWrite, kReadOnly };

    // Opens an existing bbs.db and checks its schema; throws HostError. Read
    // and write access adds the lookup indexes that the bbs.db lacks.
    static BbsDatabase Open(const std::filesystem::path& path, Access access = Access::kReadWrite);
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

    // Writes a run's changes in one transaction; throws HostError and writes
    // nothing when they cannot all be saved.
    void SaveRunChanges(const RunChanges& changes);

    // Messages, oldest first; only those to `recipient` (ASCII letters
    // compared without case) when it is given.
    std::vector<MessageRow> ListMessages(const std::optional<std::string>& recipient);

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
    void Execute(const char* sql);
    [[noreturn]] void Fail(const std::string& what) const;

    sqlite3* db_;
    std::filesystem::path path_;
    std::optional<std::string> indexProblem_;
};

}  // namespace tolvane::bbs
