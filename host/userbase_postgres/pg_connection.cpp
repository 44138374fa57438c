/*
 * Drives libpq without blocking calls for connecting, sending and waiting, so that each wait on
 * the server can end at a deadline or a stop signal. A statement is queued, flushed by SendQueued,
 * awaited by AwaitResult and checked by Answered, which returns rows or throws through FailWith.
 * Every wait for the socket goes through AwaitSocket; when one gives up, the connection is
 * dropped, since its late answer would otherwise be taken for the next statement's. The flags for
 * a lost connection, a running COPY and a received signal tie the methods together. Messages from
 * libpq pass through SafeMessage before they are thrown.
 */
#include "host/userbase_postgres/pg_connection.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/base/ascii_text.h"
#include "host/base/shown_text.h"
#include "host/userbase_postgres/connection_text.h"
#include "host/userbase_postgres/libpq_library.h"
#include "host/userbase_postgres/pg_retry.h"

namespace tolvane::host::userbase_postgres {
namespace {

// The passwords of a text as written and as libpq reads it; throws
// HostError, without libpq's message, for a text libpq cannot parse.
std::vector<std::string> PasswordsOfParsed(const std::string& text, const std::string& description) {
    std::vector<std::string> passwords = PasswordsIn(text);
    char* error = nullptr;
    PQconninfoOption* options = Pq().conninfoParse(text.c_str(), &error);
    if (options == nullptr) {
        // libpq may leave the error text null, as when memory runs out.
        const std::string problem = ParseProblem(error != nullptr ? error : "");
        Pq().freemem(error);
        throw HostError(description + ": cannot connect: the connection text cannot be read: " + problem);
    }
    // libpq's own reading is added to the list, so that a message quoting a password the way libpq
    // understood it is masked too.
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option)
        if (option->val != nullptr && *option->val != '\0' && std::string_view(option->keyword).ends_with("password"))
            passwords.emplace_back(option->val);
    Pq().conninfoFree(options);
    // Longest first, since one password may be part of another: with "abc" and "abcdef", masking
    // "abc" first would leave "***def" in the message.
    std::sort(passwords.begin(), passwords.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return passwords;
}

// Failures that a moment's wait can mend: a server that is full, starting,
// stopping or restarting.
bool IsPassingConnectFailure(std::string_view message) {
    // A failed connection attempt offers only its message text, so these are matched as parts of
    // it. The last one is what a missing Unix socket gives while the server is down.
    static constexpr std::array<std::string_view, 9> kPassing = {
        "too many clients",   "too many connections",          "remaining connection slots",
        "is starting up",     "is shutting down",              "not yet accepting connections",
        "is in recovery mode", "Connection refused",           "No such file or directory",
    };
    return std::any_of(kPassing.begin(), kPassing.end(),
                       [&](std::string_view passing) { return message.find(passing) != std::string_view::npos; });
}

// A connection that failed; `passing` when a moment's wait may mend it.
class ConnectFailure : public HostError {
public:
    ConnectFailure(Failure failure, bool passing) : HostError(std::move(failure)), passing_(passing) {}
    bool Passing() const { return passing_; }

private:
    bool passing_;
};

// Without a processor of its own, libpq prints the server's notices to stderr.
void IgnoreNotice(void*, const char*) {}

// The parameters as libpq takes them; they point into `params`.
struct ParamArrays {
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;

    explicit ParamArrays(const std::vector<PgParam>& params) {
        for (const PgParam& param : params) {
            // A null pointer is how libpq is told of an SQL NULL. The length counts for binary
            // parameters alone; a text one is read up to its terminating zero.
            values.push_back(param.value ? param.value->data() : nullptr);
            lengths.push_back(param.value ? static_cast<int>(param.value->size()) : 0);
            formats.push_back(param.binary ? 1 : 0);
        }
    }
    int Count() const { return static_cast<int>(values.size()); }
};

// `limit`, or the shorter one in milliseconds that the environment's
// `variable` gives: for the test suite alone, which would otherwise wait it out.
std::chrono::milliseconds ShortenedForTests(const char* variable, std::chrono::milliseconds limit) {
    const char* shortened = std::getenv(variable);
    std::int64_t milliseconds = 0;
    // The variable can only shorten. With a limit of 5000 ms, "200" gives 200 ms, while "9000",
    // "0", "-5" or a text without a leading number leaves 5000 ms.
    if (shortened == nullptr ||
        std::from_chars(shortened, shortened + std::strlen(shortened), milliseconds).ec != std::errc() ||
        milliseconds <= 0 || milliseconds > limit.count())
        return limit;
    return std::chrono::milliseconds(milliseconds);
}

std::string Seconds(std::chrono::milliseconds duration) {
    // Rounds up to whole seconds, so a short limit is not shown as none: 1 ms gives "1 s", 1500 ms
    // gives "2 s".
    return std::to_string((duration.count() + 999) / 1000) + " s";
}

std::chrono::milliseconds Milliseconds(std::chrono::steady_clock::duration duration) {
    // Rounds up because a wait's start is read just after its deadline was computed: a bound of 10
    // s leaves perhaps 9.9999 s between the two, which becomes 10000 ms again.
    return std::chrono::ceil<std::chrono::milliseconds>(duration);
}

// Which stop signal came since `before`, for the line that says so.
const char* StopSignalWords(const base::StopSignalCount& before) {
    // SIGINT is named if it came at all, even when another stop signal came as well.
    return base::StopSignalsSoFar().interrupts != before.interrupts ? "SIGINT" : "SIGHUP or SIGTERM";
}

// A failure that a stop signal made: of the kind a broken-off run has when
// it was the sysop's Ctrl-C.
Failure SignalledFailure(const base::StopSignalCount& before, std::string reason) {
    const bool interrupted = base::StopSignalsSoFar().interrupts != before.interrupts;
    return interrupted ? Failure::Interrupted(std::move(reason)) : Failure{0, std::move(reason)};
}

}  // namespace

HostResult<std::string> DescribeConnection(const std::string& connectionText) {
    return MaskPasswords(connectionText);
}

bool PgError::WorthRetrying() const {
    // A lock wait that reached its limit (55P03) has waited enough.
    static constexpr std::array<std::string_view, 6> kPassing = {"40001", "40P01", "57P01",
                                                                 "57P02", "57P03", "53300"};
    // Tested before the other losses: the user asked for an end, so a retry would work against the
    // signal. Any other loss is worth a retry, as are serialization failures, deadlocks, server
    // shutdowns and a full server.
    if (loss_ == AnswerLoss::kSignalled) return false;
    return loss_ != AnswerLoss::kNone || sqlState_.starts_with("08") ||
           std::find(kPassing.begin(), kPassing.end(), sqlState_) != kPassing.end();
}

// Takes over the result, with libpq's own clear function to free it.
PgRows::PgRows(pg_result* result) : result_(result, Pq().clear) {}

int PgRows::Count() const { return Pq().ntuples(result_.get()); }

int PgRows::Columns() const { return Pq().nfields(result_.get()); }

std::uint32_t PgRows::TypeOid(int column) const { return Pq().ftype(result_.get(), column); }

bool PgRows::IsNull(int row, int column) const { return Pq().getisnull(result_.get(), row, column) != 0; }

std::string PgRows::Text(int row, int column) const {
    // The length comes from libpq rather than from a terminating zero, so zero bytes inside a
    // value survive. An SQL NULL reads as an empty string here; only IsNull tells the two apart.
    return std::string(Pq().getvalue(result_.get(), row, column), Pq().getlength(result_.get(), row, column));
}

std::optional<std::int64_t> PgRows::Integer(int row, int column) const {
    if (IsNull(row, column)) return std::nullopt;
    const char* text = Pq().getvalue(result_.get(), row, column);
    const char* end = text + Pq().getlength(result_.get(), row, column);
    std::int64_t value = 0;
    const auto [stop, error] = std::from_chars(text, end, value);
    // The whole value must be a number: "12" gives 12, while "12.5" and an empty text give no
    // value, just as NULL does.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

HostResult<std::string> PgRows::Bytes(int row, int column) const {
    std::size_t size = 0;
    // Expects the column in the text form of bytea, which is what statements here ask for. libpq
    // allocates the decoded bytes, so they are copied by size, zeros included, and then given back
    // to libpq.
    unsigned char* bytes =
        Pq().unescapeBytea(reinterpret_cast<const unsigned char*>(Pq().getvalue(result_.get(), row, column)), &size);
    if (bytes == nullptr) return Failure{0, "out of memory reading a message body"};
    std::string value(reinterpret_cast<const char*>(bytes), size);
    Pq().freemem(bytes);
    return value;
}

std::int64_t PgRows::Affected() const {
    const std::string_view text = Pq().cmdTuples(result_.get());
    std::int64_t value = 0;
    // For a command that counts no rows libpq gives an empty text, the parse fails and the value
    // stays 0.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

PgConnection::PgConnection(std::string connectionText, bool readOnly, WaitNotice waitNotice)
    : connectionText_(std::move(connectionText)), readOnly_(readOnly), description_(MaskPasswords(connectionText_)),
      passwords_(PasswordsOfParsed(connectionText_, description_)), waitNotice_(waitNotice),
      retryBound_(ShortenedForTests("TOLVANE_TEST_RETRY_BOUND_MS", kRetryBound)),
      lockWaitLimit_(ShortenedForTests("TOLVANE_TEST_LOCK_WAIT_MS", kLockWaitLimit)) {
    // The passwords are gathered before this, so a text libpq refuses throws without any try at
    // the server. If Connect throws, this object's destructor never runs; the connecting steps
    // therefore close what they opened themselves.
    Connect(retryBound_);
}

PgConnection::~PgConnection() {
    ReleaseCopyMessage();
    // After DropConnection the pointer is null, which PQfinish accepts.
    Pq().finish(conn_);
}

PgConnection::StopSignalsFrom::StopSignalsFrom(PgConnection& connection)
    : connection_(connection), outermost_(!connection.signalsFrom_) {
    // Only the outermost scope records the signal count and clears it again. A nested scope keeps
    // the earlier count, so a signal that came between two waits, such as during a retry's pause,
    // still counts for the next one.
    if (outermost_) connection_.signalsFrom_ = base::StopSignalsSoFar();
}

PgConnection::StopSignalsFrom::~StopSignalsFrom() {
    if (outermost_) connection_.signalsFrom_.reset();
}

PgConnection::ServerWait PgConnection::WaitUntil(Clock::time_point deadline, Notice notice) const {
    // Outside such a scope the count is taken now, and signals from before this wait do not end
    // it.
    return {Clock::now(), deadline, signalsFrom_.value_or(base::StopSignalsSoFar()), notice};
}

bool PgConnection::StopDue(const ServerWait& wait) const {
    // Once a signal has ended one wait, every later wait on this object ends at once. Otherwise a
    // new signal must have come and the grace must be over; the grace runs from the wait's start,
    // so a signal late in a long wait ends it immediately.
    return signalled_ || (base::StopSignalsSoFar() != wait.signalsBefore && Clock::now() >= wait.started + kSignalGrace);
}

void PgConnection::Connect(std::chrono::milliseconds bound) {
    // The encoding comes after the text, since every text this host handles
    // is UTF-8. libpq's connect_timeout would bound each host's try alone:
    // the whole connection is bounded here instead.
    const StopSignalsFrom heeded(*this);
    // One deadline covers all tries and the session's setup; a retry does not get a fresh one.
    const ServerWait wait = WaitUntil(Clock::now() + bound, Notice::kNone);
    const std::string unanswered = description_ + ": cannot connect: the server did not answer within " + Seconds(bound);
    conn_ = RetryWithin<ConnectFailure>(
        bound, {std::chrono::milliseconds{50}, std::chrono::milliseconds{500}},
        [&] { return StartConnection(wait, unanswered); },
        [&](const ConnectFailure& failure) {
            // Only a passing failure is announced and tried again; a wrong password, say, is
            // thrown at once.
            if (failure.Passing()) SayWaiting(failure.what());
            return failure.Passing();
        });
    SetUpSession(wait, unanswered);
}

pg_conn* PgConnection::StartConnection(const ServerWait& wait, const std::string& unanswered) {
    // Marks the signal and closes the half-open connection before the failure is built. It is not
    // passing, so no further try follows.
    const auto signalled = [&] {
        signalled_ = true;
        DropConnection();
        return ConnectFailure(SignalledFailure(wait.signalsBefore, description_ + ": cannot connect: " +
                                                                       StopSignalWords(wait.signalsBefore) +
                                                                       " ended the wait for the server"),
                              false);
    };
    // A try after a pause, in which a signal may have come.
    if (StopDue(wait)) throw signalled();
    const char* const keywords[] = {"dbname", "fallback_application_name", "client_encoding", nullptr};
    const char* const values[] = {connectionText_.c_str(), "tolvane", "UTF8", nullptr};
    // The final 1 lets libpq expand "dbname" as a whole connection text, URI or keywords. The
    // fallback name applies only where the text sets no application_name.
    conn_ = Pq().connectStartParams(keywords, values, 1);
    // libpq's first step waits for the socket to take a write.
    PostgresPollingStatusType step = PGRES_POLLING_WRITING;
    // A null connection means libpq had no memory; a bad status means the start failed before any
    // polling. Both skip the loop and are reported below it.
    while (conn_ != nullptr && Pq().status(conn_) != CONNECTION_BAD && step != PGRES_POLLING_OK &&
           step != PGRES_POLLING_FAILED) {
        const WaitEnd end = AwaitSocket(step == PGRES_POLLING_READING ? POLLIN : POLLOUT, wait);
        if (end == WaitEnd::kSignal) throw signalled();
        if (end == WaitEnd::kDeadline) {
            DropConnection();
            // Not passing, because the deadline is that of all tries together and nothing is left
            // for another.
            throw ConnectFailure(Failure::Unreachable(unanswered), false);
        }
        step = Pq().connectPoll(conn_);
    }
    // The connection is taken out of conn_, so that on failure it is closed exactly once and no
    // stale pointer stays behind. On success Connect stores it again.
    pg_conn* conn = std::exchange(conn_, nullptr);
    if (conn != nullptr && Pq().status(conn) == CONNECTION_OK) return conn;
    // Copied before the connection is closed, as libpq's text lives inside it. The copy is also
    // what decides below whether the failure is a passing one, before any masking changes it.
    const std::string message = conn != nullptr ? Pq().errorMessage(conn) : "out of memory";
    Pq().finish(conn);
    throw ConnectFailure(Failure::Unreachable(description_ + ": cannot connect: " + SafeMessage(message)),
                         IsPassingConnectFailure(message));
}

void PgConnection::SetUpSession(const ServerWait& wait, const std::string& unanswered) {
    Pq().setNoticeProcessor(conn_, IgnoreNotice, nullptr);
    // Each statement's sending is waited for with the rest of its wait, so
    // that a full socket never blocks.
    Pq().setnonblocking(conn_, 1);
    // In one round trip with the session's other setting.
    std::string setup = "SET lock_timeout = " + std::to_string(lockWaitLimit_.count());
    // For a read-only connection and a limit of 5000 ms the script is "SET lock_timeout = 5000;
    // SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"; the server reads the bare number as
    // milliseconds.
    if (readOnly_) setup += "; SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY";
    try {
        RunScript(setup.c_str(), wait);
    } catch (const PgError& error) {
        // The connection is not the session it should be.
        DropConnection();
        // The caller was connecting, so a setup left unanswered is worded as a failed connection.
        // The wait that gave up has already dropped the connection; dropping it again does no
        // harm.
        if (error.Loss() == AnswerLoss::kUnanswered) throw PgError(Failure{0, unanswered}, "", error.Loss());
        throw;
    }
}

void PgConnection::SayWaiting(std::string_view failure) {
    // Said once for each connection object, however many tries or reconnects follow.
    if (waitNoticed_ || waitNotice_ == nullptr) return;
    waitNoticed_ = true;
    // Keeps the failure's first line only; without a continued line the search finds nothing and
    // the whole text is kept.
    waitNotice_(std::string(failure.substr(0, failure.find(base::kContinuedLine))) + "; waiting for the server (up to " +
                Seconds(retryBound_) + ")");
}

// libpq's status can still say OK after a failure that ended the session, so lost_ remembers what
// FailWith concluded.
bool PgConnection::Lost() const { return lost_ || conn_ == nullptr || Pq().status(conn_) != CONNECTION_OK; }

void PgConnection::Reconnect(std::chrono::milliseconds bound) {
    // Dropping sets lost_, hence the reset after it. If connecting fails, conn_ is null and Lost
    // stays true. A signal already heeded is not forgotten, so Connect then throws at once.
    DropConnection();
    lost_ = false;
    Connect(bound);
}

void PgConnection::DropConnection() {
    ReleaseCopyMessage();
    // With the flag down, a later NextCopyMessage returns nothing instead of reading from a
    // connection that is gone.
    copying_ = false;
    Pq().finish(conn_);
    conn_ = nullptr;
    lost_ = true;
}

std::string PgConnection::SafeMessage(std::string message) const {
    for (const std::string& password : passwords_)
        for (std::size_t at = message.find(password); at != std::string::npos; at = message.find(password, at))
            message.replace(at, password.size(), "***");
    // libpq ends its message with a newline and begins a hint's line with a
    // tab; the lines are kept, in the one form that every output shows.
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The test includes the end position, so a last line without a newline is taken too. "FATAL:
    // x\n\thint\n" gives "FATAL: x", "hint" and an empty piece, which is dropped.
    while (start <= message.size()) {
        std::size_t end = message.find('\n', start);
        if (end == std::string::npos) end = message.size();
        std::string line = message.substr(start, end - start);
        std::erase(line, '\r');
        if (const std::string_view kept = base::Trim(line); !kept.empty()) lines.emplace_back(kept);
        start = end + 1;
    }
    std::string shown;
    for (std::size_t i = 0; i < lines.size(); ++i) shown += (i == 0 ? "" : std::string(base::kContinuedLine)) + lines[i];
    return shown;
}

// Always throws, and frees the result first, so callers must not touch it afterwards. The state
// and message are copied out before that.
void PgConnection::FailWith(pg_result* result, const std::string& what) {
    std::string sqlState;
    std::string message;
    if (result != nullptr) {
        const char* state = Pq().resultErrorField(result, PG_DIAG_SQLSTATE);
        sqlState = state != nullptr ? state : "";
        message = Pq().resultErrorMessage(result);
        Pq().clear(result);
    }
    // Without a result, or with one that has no text, the connection holds the message.
    if (message.empty()) message = Pq().errorMessage(conn_);
    // A lock wait that ran out is the server's orderly answer: the connection still stands and is
    // not marked lost.
    if (sqlState == "55P03")
        throw PgError(Failure::Busy(description_ + ": busy: another connection held a lock this one needs for " +
                                    Seconds(lockWaitLimit_) + ", the most it waits (" +
                                    base::OneLine(SafeMessage(message)) + ")"),
                      sqlState, AnswerLoss::kNone);
    // A failure with no error code of the server's is libpq's own: the
    // connection broke, though its status may still say it stands. The
    // server ends the session itself on a shutdown or a terminated backend.
    const bool lost = Pq().status(conn_) != CONNECTION_OK || sqlState.empty() || sqlState == "57P01" ||
                      sqlState == "57P02" || sqlState == "57P03";
    // Set before the throw, so that a rollback on the way out sees the loss. A loss noted earlier
    // is never taken back.
    lost_ = lost_ || lost;
    // A statement's failure is one line, its context and hints joined to it.
    throw PgError(Failure{0, description_ + ": " + what + base::OneLine(SafeMessage(message))}, sqlState,
                  lost ? AnswerLoss::kLost : AnswerLoss::kNone);
}

PgRows PgConnection::Execute(const std::string& sql, const std::vector<PgParam>& params) {
    return RunStatement(sql, params, StatementWait());
}

PgRows PgConnection::ExecuteBefore(Clock::time_point deadline, const std::string& sql,
                                   const std::vector<PgParam>& params) {
    // The caller's deadline can shorten the usual bound but not stretch it.
    return RunStatement(sql, params, WaitUntil(std::min(deadline, Clock::now() + AnswerBound()), Notice::kBusy));
}

PgRows PgConnection::ExecuteScript(const char* sql) { return RunScript(sql, StatementWait()); }

PgRows PgConnection::ExecuteUnlessLocked(const std::string& select) {
    // In one round trip: the commands of one query are one transaction, so
    // that a failure of the statement takes the shorter limit back with it.
    const std::string script = "SET lock_timeout = 1; " + select + "; SET lock_timeout = " +
                               std::to_string(lockWaitLimit_.count());
    const ServerWait wait = StatementWait();
    if (Pq().sendQuery(conn_, script.c_str()) != 1) FailWith(nullptr, "");
    SendQueued(wait);
    // The script ends with a SET, so the rows must be asked for specially; by default the last
    // result would be returned.
    return Answered(AwaitResult(wait, true));
}

// Waits up to the retry bound and has a notice of its own, since a commit without an answer may or
// may not have taken effect.
void PgConnection::Commit() { RunScript("COMMIT", WaitUntil(Clock::now() + retryBound_, Notice::kCommit)); }

PgRows PgConnection::RunStatement(const std::string& sql, const std::vector<PgParam>& params, const ServerWait& wait) {
    const ParamArrays arrays(params);
    // The null types leave the server to infer them, and the final 0 asks for text results, which
    // Integer and Bytes rely on.
    if (Pq().sendQueryParams(conn_, sql.c_str(), arrays.Count(), nullptr, arrays.values.data(), arrays.lengths.data(),
                             arrays.formats.data(), 0) != 1)
        FailWith(nullptr, "");
    SendQueued(wait);
    return Answered(AwaitResult(wait));
}

PgRows PgConnection::RunScript(const char* sql, const ServerWait& wait) {
    if (Pq().sendQuery(conn_, sql) != 1) FailWith(nullptr, "");
    SendQueued(wait);
    return Answered(AwaitResult(wait));
}

// A null result counts as a failure too. On success PgRows owns the result; otherwise FailWith
// frees it.
PgRows PgConnection::Answered(pg_result* result) {
    const ExecStatusType status = Pq().resultStatus(result);
    if (result == nullptr || (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)) FailWith(result, "");
    return PgRows(result);
}

void PgConnection::SendQueued(const ServerWait& wait) {
    for (;;) {
        // 0 means all is sent, a negative value means failure, and 1 means the socket took only
        // part.
        const int left = Pq().flush(conn_);
        if (left == 0) return;
        if (left < 0) FailWith(nullptr, "");
        // libpq must read what the server sends meanwhile, or both may wait
        // on each other.
        const WaitEnd end = AwaitSocket(POLLOUT | POLLIN, wait);
        if (end != WaitEnd::kReady) GiveUpWait(end, wait);
        if (Pq().consumeInput(conn_) == 0) FailWith(nullptr, "");
    }
}

PgConnection::WaitEnd PgConnection::AwaitSocket(short events, const ServerWait& wait) {
    const base::StopSignalsHeld held;
    for (;;) {
        // The signal is tested before the deadline, so when both are due the wait is reported as
        // ended by the signal.
        if (StopDue(wait)) return WaitEnd::kSignal;
        const Clock::time_point now = Clock::now();
        if (now >= wait.deadline) return WaitEnd::kDeadline;
        const Clock::time_point noticeAt = wait.started + kBusyNoticeAfter;
        if (now >= noticeAt) Say(wait.notice);
        // Sleeps until the earliest moment at which something is to be done. With a deadline at 10
        // s and a notice due at 2 s, the poll wakes at 2 s, speaks, and then sleeps until 10 s.
        Clock::time_point wake = wait.deadline;
        if (now < noticeAt && wait.notice != Notice::kNone) wake = std::min(wake, noticeAt);
        // A signal seen within the grace must cut the sleep short at the grace's end; otherwise it
        // would be heeded only at the next event.
        if (base::StopSignalsSoFar() != wait.signalsBefore) wake = std::min(wake, wait.started + kSignalGrace);
        const int socket = Pq().socket(conn_);
        // Without a socket libpq has failed, and says how when asked.
        if (socket < 0) return WaitEnd::kReady;
        pollfd ready{socket, events, 0};
        const int count = held.Poll(&ready, 1, wake);
        // A timeout or an interrupted poll goes round again, where signal, deadline and notice are
        // looked at afresh. Any other poll error counts as ready, so that libpq's next call meets
        // it.
        if (count > 0 || (count < 0 && errno != EINTR)) return WaitEnd::kReady;
    }
}

// Always throws. The notice kind tells whether it was a commit that went unanswered, which the
// message then says.
void PgConnection::GiveUpWait(WaitEnd end, const ServerWait& wait) {
    const bool commit = wait.notice == Notice::kCommit;
    DropConnection();
    if (end == WaitEnd::kDeadline)
        throw PgError(Failure{0, description_ + ": the server did not answer" + (commit ? " the commit" : "") +
                                     " within " + Seconds(Milliseconds(wait.deadline - wait.started))},
                      "", AnswerLoss::kUnanswered);
    // Remembered past this wait, so that cleanup on the way out does not wait for the server
    // again.
    signalled_ = true;
    throw PgError(SignalledFailure(wait.signalsBefore, description_ + ": " + StopSignalWords(wait.signalsBefore) +
                                                           " ended the wait for the server's answer" +
                                                           (commit ? " to the commit" : "")),
                  "", AnswerLoss::kSignalled);
}

pg_result* PgConnection::AwaitResult(const ServerWait& wait, bool rowsFirst) {
    // PQgetResult would block while libpq is busy, so input is read here first, under the
    // deadline.
    while (Pq().isBusy(conn_) != 0) {
        const WaitEnd end = AwaitSocket(POLLIN, wait);
        if (end != WaitEnd::kReady) GiveUpWait(end, wait);
        if (Pq().consumeInput(conn_) == 0) break;
    }
    pg_result* kept = nullptr;
    // libpq takes no new command until it has returned null here, so later results are fetched
    // even when they are thrown away.
    while (pg_result* result = Pq().getResult(conn_)) {
        const ExecStatusType status = Pq().resultStatus(result);
        // The first fatal error is kept over all that follows. With rowsFirst, so are the first
        // rows, unless an error comes: SET, SELECT, SET keeps the SELECT's rows, but a failing
        // last SET replaces them. Otherwise the latest result wins.
        if (kept != nullptr && (Pq().resultStatus(kept) == PGRES_FATAL_ERROR ||
                                (rowsFirst && Pq().resultStatus(kept) == PGRES_TUPLES_OK &&
                                 status != PGRES_FATAL_ERROR))) {
            Pq().clear(result);
            continue;
        }
        Pq().clear(kept);
        kept = result;
        // In a COPY libpq would go on giving such a result without end; the data must be moved
        // first.
        if (status == PGRES_COPY_OUT || status == PGRES_COPY_IN || status == PGRES_COPY_BOTH) break;
    }
    return kept;
}

void PgConnection::Say(Notice notice) {
    if (notice == Notice::kBusy) SayBusy();
    // The busy notice was handled above, and kNone says nothing; only a commit's first notice gets
    // past this line.
    if (notice != Notice::kCommit || commitNoticed_) return;
    commitNoticed_ = true;
    if (waitNotice_ != nullptr)
        waitNotice_(description_ + " has not answered the commit yet; waiting for it (up to " + Seconds(retryBound_) +
                    ")");
}

void PgConnection::SayBusy() {
    if (busyNoticed_) return;
    busyNoticed_ = true;
    if (waitNotice_ != nullptr)
        waitNotice_(description_ + " is busy (a lock another connection holds, or a slow server); waiting for it (up to " +
                    Seconds(lockWaitLimit_) + ")");
}

void PgConnection::RollBackQuietly() {
    try {
        // The connection takes no ROLLBACK while a COPY runs, so the remaining rows are read and
        // thrown away first.
        if (copying_ && !Lost()) DrainCopy();
        ReleaseCopyMessage();
        copying_ = false;
        // The server rolls back by itself when a session is gone.
        if (Lost()) return;
        RunScript("ROLLBACK", WaitUntil(Clock::now() + AnswerBound(), Notice::kNone));
    } catch (...) {
        // A connection that cannot roll back is dropped, which rolls back;
        // nothing leaves, as destructors call this.
        DropConnection();
    }
}

void PgConnection::DrainCopy() {
    // Each call frees the message before it, and the last one takes the COPY's result and clears
    // the flag.
    while (NextCopyMessage()) {
    }
}

void PgConnection::BeginCopyOut(const char* sql) {
    const ServerWait wait = StatementWait();
    if (Pq().sendQuery(conn_, sql) != 1) FailWith(nullptr, "");
    SendQueued(wait);
    pg_result* result = AwaitResult(wait);
    if (result == nullptr || Pq().resultStatus(result) != PGRES_COPY_OUT) FailWith(result, "");
    Pq().clear(result);
    // Set only once the server has begun the COPY, so a refused one leaves nothing to drain.
    copying_ = true;
}

std::optional<std::string_view> PgConnection::NextCopyMessage() {
    // The view given out last points into this buffer, so it is valid only until the next call, a
    // rollback or a drop.
    ReleaseCopyMessage();
    if (!copying_) return std::nullopt;
    // The 1 asks libpq not to block: 0 then means no whole row yet, and a negative value the end
    // or an error. EndCopyOut tells those two apart by the COPY's result.
    int length = Pq().getCopyData(conn_, &copyMessage_, 1);
    if (length == 0) {
        // Waited for only when libpq holds no whole row.
        const ServerWait wait = WaitUntil(Clock::now() + AnswerBound(), Notice::kNone);
        while (length == 0) {
            const WaitEnd end = AwaitSocket(POLLIN, wait);
            if (end != WaitEnd::kReady) GiveUpWait(end, wait);
            // Leaves the loop with length 0, which also leads to EndCopyOut, where the failure is
            // reported.
            if (Pq().consumeInput(conn_) == 0) break;
            length = Pq().getCopyData(conn_, &copyMessage_, 1);
        }
    }
    if (length > 0) return std::string_view(copyMessage_, static_cast<std::size_t>(length));
    EndCopyOut(WaitUntil(Clock::now() + AnswerBound(), Notice::kNone));
    return std::nullopt;
}

void PgConnection::ReleaseCopyMessage() {
    if (copyMessage_ == nullptr) return;
    Pq().freemem(copyMessage_);
    copyMessage_ = nullptr;
}

// The COPY's own result says whether it ended well; libpq then gives a null
// result before the connection takes the next command.
void PgConnection::EndCopyOut(const ServerWait& wait) {
    // Cleared before the wait, so that if it throws, a rollback does not try to drain a COPY that
    // is already over.
    copying_ = false;
    pg_result* result = AwaitResult(wait);
    if (result == nullptr || Pq().resultStatus(result) != PGRES_COMMAND_OK) FailWith(result, "");
    Pq().clear(result);
}

}  // namespace tolvane::host::userbase_postgres
