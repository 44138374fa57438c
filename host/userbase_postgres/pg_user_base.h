// The user base in a PostgreSQL database that the nodes of several machines
// share: the tables of bbs/user_base_tables.h, with the columns and meaning
// of those in bbs.db, spelt as postgres/pg_tables.h spells them (BIGINT,
// TEXT and BYTEA; the serial keys identity columns), with indexes on the
// names with ASCII letters folded to lower case, which serve the lookups of
// a caller, a caller's messages and a caller's history. A run adds the
// history table and the indexes to tables that lack them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "host/base/host_error.h"
#include "host/userbase/user_base.h"
#include "host/userbase_postgres/pg_connection.h"

namespace tolvane::host::userbase_postgres {

class PgUserBase final : public userbase::UserBase {
public:
    // Connects to the database `connectionText` names and checks its tables.
    // `waitNotice` is told when the server keeps the connection waiting.
    static HostResult<std::unique_ptr<PgUserBase>> Open(const std::string& connectionText, Access access,
                                                        WaitNotice waitNotice = nullptr);

    // Makes the tables in a database that holds none of them, `fill` adding
    // the first rows in the same transaction, and returns true. Leaves tables
    // of the right shape as they are and returns false. Fails, changing
    // nothing, when the tables have another shape. `waitNotice` as Open's.
    static HostResult<bool> Initialize(const std::string& connectionText,
                                       const std::function<HostStatus(userbase::UserBase&)>& fill,
                                       WaitNotice waitNotice = nullptr);

    HostResult<std::optional<userbase::CallerRow>> FindCaller(std::string_view name) override;
    HostResult<std::vector<std::string>> ClosestCallerNames(std::string_view name, std::size_t count) override;
    HostResult<std::vector<module_loader::LimitValues>> LoadLimits() override;
    HostResult<std::vector<PositionedLimit>> LoadLimitRows() override;
    HostResult<std::vector<CallerLevel>> ListCallerLevels() override;
    HostResult<std::vector<userbase::ListedCaller>> ListCallersByName(std::string_view prefix, std::int64_t offset,
                                                           std::int64_t count) override;
    HostResult<std::int64_t> CountCallersNamed(std::string_view prefix) override;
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
    HostResult<std::vector<std::string>> MissingIndexes() override;
    std::optional<std::string> OpenWarning() const override { return indexProblem_; }
    std::optional<std::string> SaveWarning() const override { return saveWarning_; }
    HostResult<std::unique_ptr<CallerHold>> HoldCaller(std::string_view name, std::uint16_t node,
                                                       std::chrono::milliseconds wait, std::string_view place) override;
    HostStatus AddCaller(const NewCaller& caller) override;
    HostStatus AddLimit(const NewLimit& limit) override;
    HostResult<std::vector<std::int64_t>> ListLimitPositions() override;
    HostStatus ImportRows(const ImportedRows& rows, bool replace) override;
    bool KeepsDirectoryPolicies() const override { return true; }
    std::optional<std::string> OpenedPolicyFingerprint(std::string_view directory) const override;
    HostStatus RecordDirectoryPolicy(const userbase::DirectoryPolicyRow& row) override;
    HostResult<std::vector<userbase::DirectoryPolicyRow>> ListDirectoryPolicies() override;

    explicit PgUserBase(std::unique_ptr<PgConnection> connection) : connection_(std::move(connection)) {}

private:
    // Open and Initialize on a connection, whose calls throw HostError for
    // those to return.
    static HostResult<std::unique_ptr<PgUserBase>> OpenConnected(const std::string& connectionText, Access access,
                                                                 WaitNotice waitNotice);
    static HostResult<bool> InitializeConnected(const std::string& connectionText,
                                                const std::function<HostStatus(userbase::UserBase&)>& fill,
                                                WaitNotice waitNotice);
    // Runs `attempt` on a standing connection; a lost connection or a busy
    // server is retried within the connection's bound.
    template <typename Attempt>
    auto Retrying(Attempt attempt);
    // The rows of `attempt`, retried as Retrying does, or the line of its
    // last failure.
    template <typename Attempt>
    HostResult<PgRows> Fetch(Attempt attempt);
    // The run's changes in one transaction, tried again as Retrying does
    // until COMMIT is sent; throws HostError, of kind kOutcomeUnknown when
    // the commit's answer was lost and the server cannot tell what became of it.
    void SaveRetrying(const userbase::RunChanges& changes);
    // What became of the transaction `transactionId` whose COMMIT lost its
    // answer, asked on a new connection within the retry bound.
    enum class Outcome { kCommitted, kAborted, kUnknown };
    Outcome CommitOutcome(const std::string& transactionId);
    void WriteChanges(const userbase::RunChanges& changes);
    void AddMissing(bool history, const std::vector<std::string>& indexes, bool policies);
    void PutCaller(const userbase::CallerRow& caller);
    void InsertLevelChange(const userbase::LevelChangeRow& change);
    HostResult<bool> HasTable(const char* table);

    std::unique_ptr<PgConnection> connection_;
    std::optional<std::string> indexProblem_;
    std::optional<std::string> saveWarning_;
    std::optional<std::int64_t> savedLevelChangeId_;
    bool readOnly_ = false;
    // The table directory_policies: the fingerprints read at the open, by
    // directory (unset when they could not be read), whether it was missing,
    // and whether this role may not read it.
    std::optional<std::map<std::string, std::string>> policyFingerprints_;
    bool policiesMissing_ = false;
    bool policiesUnreadable_ = false;
};

}  // namespace tolvane::host::userbase_postgres
