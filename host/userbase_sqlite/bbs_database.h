// bbs.db: the user base, the limits per security level and the message base,
// in the tables of userbase/user_base_tables.h with SQLite's types (INTEGER, TEXT
// and BLOB; the serial keys AUTOINCREMENT), and the indexes
//
//   users_name_nocase ON users(name COLLATE NOCASE)
//   messages_recipient_nocase ON messages(recipient COLLATE NOCASE)
//   level_changes_by_user ON level_changes(user_name COLLATE NOCASE, id)
//
// The host adds level_changes and its index to a bbs.db that lacks them when
// it first opens one for writing, and the lookup indexes likewise; the other
// tables are left as they are.
//
// Several nodes use one bbs.db at once: every connection waits for a busy
// database, no lock is held while a run goes on, and a run's result is saved
// in one short transaction as changes relative to the row as it then is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/host_error.h"
#include "host/module_loader/lent_records.h"
#include "host/userbase/user_base.h"

struct sqlite3;

namespace tolvane::host::userbase_sqlite {

// A transaction on a bbs.db connection, rolled back on every way out that
// does not commit it. A failed BEGIN or COMMIT fails with the line `failure`
// followed by SQLite's message.
class SqliteTransaction {
public:
    enum class Lock {
        kDeferred,   // BEGIN: a read lock at the first read
        kImmediate,  // BEGIN IMMEDIATE: the write lock at once
    };

    static HostResult<SqliteTransaction> Begin(sqlite3* db, Lock lock, const std::string& failure);
    SqliteTransaction(SqliteTransaction&& other) noexcept;
    SqliteTransaction& operator=(SqliteTransaction&&) = delete;
    ~SqliteTransaction();

    HostStatus Commit(const std::string& failure);

private:
    explicit SqliteTransaction(sqlite3* db) : db_(db) {}
    Failure FailureOf(const std::string& failure) const;

    sqlite3* db_;
    bool open_ = true;
};

// SQLite's message for the last failure on `db`; for a read of an immutable
// bbs.db that was stopped because the file changed under it, a line that
// says so.
std::string SqliteMessage(sqlite3* db);

// The user base in DIR/bbs.db.
class BbsDatabase final : public userbase::UserBase {
public:
    // Called once, when this connection first has to wait for a busy bbs.db.

    // Opens an existing bbs.db and checks its schema. Read and write access
    // adds the lookup indexes and the history table that the bbs.db lacks.
    // Read-only access also reads a bbs.db in WAL mode that this user may
    // not write, or that lies on a read-only file system, where SQLite
    // cannot make the shared memory file (bbs.db-shm) of its log: with no
    // log to read, bbs.db alone holds everything, and is read as immutable.
    // A failure to reach the file gives the system's error number.
    static HostResult<BbsDatabase> Open(const std::filesystem::path& path, Access access = Access::kReadWrite,
                                        BusyNotice busyNotice = nullptr);
    // Creates a new bbs.db with the schema.
    static HostResult<BbsDatabase> Create(const std::filesystem::path& path);

    BbsDatabase(BbsDatabase&& other) noexcept;
    BbsDatabase& operator=(BbsDatabase&&) = delete;
    ~BbsDatabase() override;

    // The names of the lookup indexes that the bbs.db lacks: without them
    // each lookup of a caller or a recipient reads the whole table.
    HostResult<std::vector<std::string>> MissingIndexes() override;
    // Why the indexes the bbs.db lacked could not be added, if so.
    const std::optional<std::string>& IndexProblem() const { return indexProblem_; }

    HostResult<std::optional<userbase::CallerRow>> FindCaller(std::string_view name) override;
    HostResult<std::vector<std::string>> ClosestCallerNames(std::string_view name, std::size_t count) override;
    HostResult<std::vector<module_loader::LimitValues>> LoadLimits() override;
    // Both read under one lock of bbs.db.
    HostResult<RunStart> ReadRunStart(std::string_view name) override;
    HostResult<std::vector<PositionedLimit>> LoadLimitRows() override;
    HostResult<std::vector<CallerLevel>> ListCallerLevels() override;
    HostResult<std::vector<userbase::ListedCaller>> ListCallersByName(std::string_view prefix, std::int64_t offset,
                                                           std::int64_t count) override;
    HostResult<std::int64_t> CountCallersNamed(std::string_view prefix) override;
    // bbs.db lives on one machine: the host's lock file holds its callers.
    HostResult<std::unique_ptr<CallerHold>> HoldCaller(std::string_view, std::uint16_t, std::chrono::milliseconds,
                                                       std::string_view) override {
        return std::unique_ptr<CallerHold>();
    }
    HostStatus SaveRunChanges(const userbase::RunChanges& changes) override;
    std::optional<std::int64_t> SavedLevelChangeId() const override { return savedLevelChangeId_; }
    HostStatus RecordHostOutcome(std::int64_t levelChangeId,
                                 const userbase::LevelChangeRow::HostOutcome& outcome) override;
    HostResult<std::vector<userbase::MessageRow>> ListMessages(const std::optional<std::string>& recipient) override;
    HostResult<std::vector<userbase::LevelChangeRow>> ListLevelChanges(const std::optional<std::string>& user,
                                                             const std::optional<std::string>& since) override;
    HostResult<bool> HasLevelChanges() override;
    HostResult<bool> CallerExists(std::string_view name) override;
    HostResult<std::unique_ptr<userbase::CallerScan>> ScanCallers() override;
    std::optional<std::string> OpenWarning() const override { return indexProblem_; }
    HostStatus AddCaller(const NewCaller& caller) override;
    HostStatus AddLimit(const NewLimit& limit) override;
    HostResult<std::vector<std::int64_t>> ListLimitPositions() override;
    HostStatus ImportRows(const ImportedRows& rows, bool replace) override;

    // The open connection, for readers kept in files of their own (the
    // audit's scan of every caller).
    sqlite3* Connection() const { return db_; }

    // How long a connection waits for a database that another node holds.
    static constexpr int kBusyTimeoutMs = 30000;

private:
    explicit BbsDatabase(sqlite3* db, std::filesystem::path path);
    // Open's connection and its checks; `code` is SQLite's extended result
    // code of the step that failed.
    static HostResult<BbsDatabase> Connect(const std::filesystem::path& path, Access access, BusyNotice busyNotice,
                                           bool immutable, int& code);
    HostStatus CheckSchema();
    HostResult<bool> HasColumn(const char* table, const char* column);
    bool HasTable(const char* table);
    HostResult<std::set<std::string>> IndexNames();
    // The bodies of the operations of the same names, which throw HostError.
    std::vector<std::string> ClosestOf(std::string_view name, std::size_t count);
    std::vector<userbase::LevelChangeRow> LevelChangesOf(const std::optional<std::string>& user,
                                               const std::optional<std::string>& since);
    std::vector<userbase::MessageRow> MessagesTo(const std::optional<std::string>& recipient);
    void AddMissingIndexes();
    HostStatus AddLookupIndexes();
    HostStatus WriteRunChanges(const userbase::RunChanges& changes);
    void PutCaller(const userbase::CallerRow& caller);
    void InsertLevelChange(const userbase::LevelChangeRow& change);
    HostStatus AddHistory();
    HostStatus Execute(const std::string& sql);
    struct BusyWait;
    static int WaitWhileBusy(void* wait, int attempt);
    struct ImmutableRead;
    static int StopIfChanged(void* read);
    // The line for what this connection could not do, with SQLite's message.
    Failure FailureOf(const std::string& what) const;

    sqlite3* db_;
    std::filesystem::path path_;
    std::optional<std::string> indexProblem_;
    std::optional<std::int64_t> savedLevelChangeId_;
    // Kept apart so that the busy handler's pointer survives a move.
    std::unique_ptr<BusyWait> busyWait_;
    // Read as immutable: what bbs.db looked like when it was opened.
    std::unique_ptr<ImmutableRead> immutableRead_;
};

}  // namespace tolvane::host::userbase_sqlite
