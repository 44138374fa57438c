// One libpq connection to the PostgreSQL database that holds a user base.
// Every statement goes with its values as parameters, never pasted into the
// SQL. No line this file makes, nor any libpq message it passes on, shows the
// password of the connection text.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/host_error.h"
#include "host/base/stop_signals.h"

struct pg_conn;
struct pg_result;

namespace tolvane::host::userbase_postgres {

// The connection text as a line may show it: as written, each password in it
// masked (MaskPasswords).
HostResult<std::string> DescribeConnection(const std::string& connectionText);

// Told once, with the line to show, when the server keeps a connection
// waiting.
using WaitNotice = void (*)(std::string_view line);

// How a statement came to have no answer of the server's.
enum class AnswerLoss : std::uint8_t {
    kNone,        // the server answered, with an error
    kLost,        // the connection broke
    kUnanswered,  // nothing came within the wait's bound, and the connection was given up
    kSignalled,   // a stop signal ended the wait, and the connection was given up
};

// A statement that failed. `sqlState` is the server's error code, empty when
// the statement never reached the server or its answer never came back: it
// tells whether the failure is worth retrying.
class PgError : public HostError {
public:
    PgError(Failure failure, std::string sqlState, AnswerLoss loss)
        : HostError(std::move(failure)), sqlState_(std::move(sqlState)), loss_(loss) {}
    bool ConnectionLost() const { return loss_ != AnswerLoss::kNone; }
    AnswerLoss Loss() const { return loss_; }
    const std::string& SqlState() const { return sqlState_; }
    // A failure that the same statements may not meet again: the connection
    // went, or the server gave up on the transaction for another's sake. Not
    // one that a stop signal made.
    bool WorthRetrying() const;

private:
    std::string sqlState_;
    AnswerLoss loss_;
};

// A value for a statement parameter; nullopt is SQL NULL.
struct PgParam {
    std::optional<std::string> value;
    bool binary = false;

    static PgParam Text(std::string_view text) { return {std::string(text), false}; }
    static PgParam Integer(std::int64_t number) { return {std::to_string(number), false}; }
    static PgParam Bytes(std::string_view bytes) { return {std::string(bytes), true}; }
    static PgParam Null() { return {std::nullopt, false}; }
};

// The rows of a statement, values as text.
class PgRows {
public:
    explicit PgRows(pg_result* result);
    int Count() const;
    int Columns() const;
    // The type's oid, a domain's base type's for a column of a domain.
    std::uint32_t TypeOid(int column) const;
    bool IsNull(int row, int column) const;
    std::string Text(int row, int column) const;
    // nullopt when the value is NULL or not an integer.
    std::optional<std::int64_t> Integer(int row, int column) const;
    // A bytea value.
    HostResult<std::string> Bytes(int row, int column) const;
    // How many rows an UPDATE or DELETE touched.
    std::int64_t Affected() const;

private:
    std::shared_ptr<pg_result> result_;
};

class PgConnection {
public:
    // How long a busy or restarting server, or a lost connection, is retried.
    // The environment's TOLVANE_TEST_RETRY_BOUND_MS, for the tests alone,
    // shortens it.
    static constexpr std::chrono::milliseconds kRetryBound{8000};
    // How long a statement waits for a lock another connection holds, as
    // bbs.db waits for another node; then it fails. The environment's
    // TOLVANE_TEST_LOCK_WAIT_MS, for the tests alone, shortens it.
    static constexpr std::chrono::milliseconds kLockWaitLimit{30000};
    // A statement unanswered this long is said to wait.
    static constexpr std::chrono::milliseconds kBusyNoticeAfter{500};
    // How much longer than the lock wait a statement's answer is waited for,
    // so that the server's own word on a lock waited for in vain comes
    // first; then the connection is given up as lost. A COMMIT waits for no
    // lock: its answer is waited for as long as a connection is retried.
    static constexpr std::chrono::milliseconds kAnswerGrace{2000};
    // A stop signal (base/stop_signals.h) ends a wait on the server once the
    // wait has lasted this long, so that a save the server answers at once
    // still goes through when the BBS ends its door meanwhile.
    static constexpr std::chrono::milliseconds kSignalGrace{500};

    // Connects; a server that is busy or not yet accepting connections is
    // retried within RetryBound(), `waitNotice` told at the first retry, and
    // told again once when a statement waits (a lock, a slow server). Every
    // wait on the server, the connection's own among them, ends at its
    // bound whatever the network does, or at a stop signal. Throws
    // HostError, without libpq's words when the text cannot be parsed (they
    // may quote the password).
    PgConnection(std::string connectionText, bool readOnly, WaitNotice waitNotice = nullptr);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    const std::string& Description() const { return description_; }
    // kRetryBound, or the tests' shorter bound.
    std::chrono::milliseconds RetryBound() const { return retryBound_; }
    // The lock wait and kAnswerGrace: how long a statement's answer is
    // waited for.
    std::chrono::milliseconds AnswerBound() const { return lockWaitLimit_ + kAnswerGrace; }
    // True once a statement lost the connection, whatever libpq's status
    // says of it since.
    bool Lost() const;
    // True once a stop signal ended a wait on this connection: every later
    // wait on it ends at once.
    bool Signalled() const { return signalled_; }

    // For as long as the outermost of them lives, a stop signal counts for
    // every wait on the connection from the moment it was made, not only
    // from the wait's own start: for an operation that retries, since a
    // signal may come in a pause between its waits.
    class StopSignalsFrom {
    public:
        explicit StopSignalsFrom(PgConnection& connection);
        ~StopSignalsFrom();
        StopSignalsFrom(const StopSignalsFrom&) = delete;
        StopSignalsFrom& operator=(const StopSignalsFrom&) = delete;

    private:
        PgConnection& connection_;
        bool outermost_;
    };
    // Connects afresh after a lost connection, retried as at the start but
    // within `bound`; throws HostError.
    void Reconnect(std::chrono::milliseconds bound);

    // Runs one statement; throws PgError.
    PgRows Execute(const std::string& sql, const std::vector<PgParam>& params = {});
    // The same, its answer waited for until `deadline` at the latest.
    PgRows ExecuteBefore(std::chrono::steady_clock::time_point deadline, const std::string& sql,
                         const std::vector<PgParam>& params = {});
    // Runs a statement of several commands without parameters and returns
    // the rows of the last (none for a command); throws PgError.
    PgRows ExecuteScript(const char* sql);
    // Runs `select`, a statement without parameters, giving up at once on
    // any lock another connection holds (55P03), and returns its rows;
    // throws PgError. The session's lock wait limit is kept.
    PgRows ExecuteUnlessLocked(const std::string& select);
    // COMMIT, its answer waited for within RetryBound(); throws PgError.
    void Commit();
    // Rolls back an open transaction, when the connection still stands; the
    // rest of a COPY under way is read and dropped first.
    void RollBackQuietly();

    // Starts `sql`, a COPY ... TO STDOUT, whose rows NextCopyMessage then
    // hands over one at a time, so that they never pile up; throws PgError.
    void BeginCopyOut(const char* sql);
    // The next CopyData message of the COPY under way, valid until the next
    // call; nullopt once the COPY has ended well. Throws PgError when it
    // fails.
    std::optional<std::string_view> NextCopyMessage();

    // A libpq message made safe to show: without the password, its lines
    // after the first each begun with "\n\t" (base/shown_text.h shows them).
    std::string SafeMessage(std::string message) const;

private:
    using Clock = std::chrono::steady_clock;
    // What a wait on the server says once it has lasted kBusyNoticeAfter.
    enum class Notice : std::uint8_t { kNone, kBusy, kCommit };
    // One wait on the server: a statement's, from before it was sent, so
    // that a stop signal that comes once it is out counts.
    struct ServerWait {
        Clock::time_point started;
        Clock::time_point deadline;
        base::StopSignalCount signalsBefore;
        Notice notice = Notice::kNone;
    };
    enum class WaitEnd : std::uint8_t { kReady, kDeadline, kSignal };

    void Connect(std::chrono::milliseconds bound);
    // One try at a connection, given up at the wait's deadline; throws its
    // failure, which says whether another try may mend it.
    pg_conn* StartConnection(const ServerWait& wait, const std::string& unanswered);
    void SetUpSession(const ServerWait& wait, const std::string& unanswered);
    ServerWait WaitUntil(Clock::time_point deadline, Notice notice) const;
    // A stop signal came since the wait's start, and the wait has lasted
    // kSignalGrace; or one ended an earlier wait.
    bool StopDue(const ServerWait& wait) const;
    ServerWait StatementWait() const { return WaitUntil(Clock::now() + AnswerBound(), Notice::kBusy); }
    // Until the socket is ready for `events`: says the wait's notice on the
    // way, and ends at its deadline or at a stop signal.
    WaitEnd AwaitSocket(short events, const ServerWait& wait);
    PgRows RunStatement(const std::string& sql, const std::vector<PgParam>& params, const ServerWait& wait);
    PgRows RunScript(const char* sql, const ServerWait& wait);
    // What libpq holds of the statement sent goes out whole; throws PgError.
    void SendQueued(const ServerWait& wait);
    // The result of the statement sent, as PQexec gives it (an error first,
    // else the last; a COPY's start ends it); null when the connection
    // broke. Throws PgError when the wait ends without it.
    // The last result, or with `rowsFirst` the last with rows, or else the
    // failure.
    pg_result* AwaitResult(const ServerWait& wait, bool rowsFirst = false);
    // A statement's result, or its failure thrown.
    PgRows Answered(pg_result* result);
    // Drops the connection, whose answer can no longer be told from a later
    // statement's, and throws what ended the wait.
    [[noreturn]] void GiveUpWait(WaitEnd end, const ServerWait& wait);
    void DropConnection();
    // The rest of a COPY under way, read and dropped.
    void DrainCopy();
    void Say(Notice notice);
    void SayBusy();
    void SayWaiting(std::string_view failure);
    [[noreturn]] void FailWith(pg_result* result, const std::string& what);
    void ReleaseCopyMessage();
    void EndCopyOut(const ServerWait& wait);

    std::string connectionText_;
    bool readOnly_;
    std::string description_;
    std::vector<std::string> passwords_;
    WaitNotice waitNotice_;
    bool waitNoticed_ = false;
    bool busyNoticed_ = false;
    bool commitNoticed_ = false;
    std::chrono::milliseconds retryBound_;
    std::chrono::milliseconds lockWaitLimit_;
    pg_conn* conn_ = nullptr;
    char* copyMessage_ = nullptr;  // libpq's, freed with PQfreemem
    bool copying_ = false;
    bool lost_ = false;
    bool signalled_ = false;
    std::optional<base::StopSignalCount> signalsFrom_;  // StopSignalsFrom's
};

// A transaction on a connection, rolled back on every way out that does not
// commit it (when the connection still stands). BEGIN and COMMIT throw
// PgError.
class PgTransaction {
public:
    // `begin` may end in a query whose rows Begun gives.
    explicit PgTransaction(PgConnection& connection, const char* begin = "BEGIN")
        : connection_(connection), begun_(connection_.ExecuteScript(begin)) {}
    ~PgTransaction() {
        if (open_) connection_.RollBackQuietly();
    }
    PgTransaction(const PgTransaction&) = delete;
    PgTransaction& operator=(const PgTransaction&) = delete;

    void Commit() {
        connection_.Commit();
        open_ = false;
    }
    const PgRows& Begun() const { return begun_; }

private:
    PgConnection& connection_;
    PgRows begun_;
    bool open_ = true;
};

}  // namespace tolvane::host::userbase_postgres
