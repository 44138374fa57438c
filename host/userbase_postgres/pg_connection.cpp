#include "host/userbase_postgres/pg_connection.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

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
        const std::string problem = ParseProblem(error != nullptr ? error : "");
        Pq().freemem(error);
        throw HostError(description + ": cannot connect: the connection text cannot be read: " + problem);
    }
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option)
        if (option->val != nullptr && *option->val != '\0' && std::string_view(option->keyword).ends_with("password"))
            passwords.emplace_back(option->val);
    Pq().conninfoFree(options);
    std::sort(passwords.begin(), passwords.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return passwords;
}

// Failures that a moment's wait can mend: a server that is full, starting,
// stopping or restarting.
bool IsPassingConnectFailure(std::string_view message) {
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
    ConnectFailure(const std::string& line, bool passing) : HostError(line), passing_(passing) {}
    bool Passing() const { return passing_; }

private:
    bool passing_;
};

void IgnoreNotice(void*, const char*) {}

// The parameters as libpq takes them; they point into `params`.
struct ParamArrays {
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;

    explicit ParamArrays(const std::vector<PgParam>& params) {
        for (const PgParam& param : params) {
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
    if (shortened == nullptr ||
        std::from_chars(shortened, shortened + std::strlen(shortened), milliseconds).ec != std::errc() ||
        milliseconds <= 0 || milliseconds > limit.count())
        return limit;
    return std::chrono::milliseconds(milliseconds);
}

std::string Seconds(std::chrono::milliseconds duration) {
    return std::to_string((duration.count() + 999) / 1000) + " s";
}

}  // namespace

HostResult<std::string> DescribeConnection(const std::string& connectionText) {
    return MaskPasswords(connectionText);
}

bool PgError::WorthRetrying() const {
    // A lock wait that reached its limit (55P03) has waited enough.
    static constexpr std::array<std::string_view, 6> kPassing = {"40001", "40P01", "57P01",
                                                                 "57P02", "57P03", "53300"};
    return connectionLost_ || sqlState_.starts_with("08") ||
           std::find(kPassing.begin(), kPassing.end(), sqlState_) != kPassing.end();
}

PgRows::PgRows(pg_result* result) : result_(result, Pq().clear) {}

int PgRows::Count() const { return Pq().ntuples(result_.get()); }

bool PgRows::IsNull(int row, int column) const { return Pq().getisnull(result_.get(), row, column) != 0; }

std::string PgRows::Text(int row, int column) const {
    return std::string(Pq().getvalue(result_.get(), row, column), Pq().getlength(result_.get(), row, column));
}

std::optional<std::int64_t> PgRows::Integer(int row, int column) const {
    if (IsNull(row, column)) return std::nullopt;
    const char* text = Pq().getvalue(result_.get(), row, column);
    const char* end = text + Pq().getlength(result_.get(), row, column);
    std::int64_t value = 0;
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

HostResult<std::string> PgRows::Bytes(int row, int column) const {
    std::size_t size = 0;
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
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

PgConnection::PgConnection(std::string connectionText, bool readOnly, WaitNotice waitNotice)
    : connectionText_(std::move(connectionText)), readOnly_(readOnly), description_(MaskPasswords(connectionText_)),
      passwords_(PasswordsOfParsed(connectionText_, description_)), waitNotice_(waitNotice),
      retryBound_(ShortenedForTests("TOLVANE_TEST_RETRY_BOUND_MS", kRetryBound)),
      lockWaitLimit_(ShortenedForTests("TOLVANE_TEST_LOCK_WAIT_MS", kLockWaitLimit)) {
    Connect(retryBound_);
}

PgConnection::~PgConnection() {
    ReleaseCopyMessage();
    Pq().finish(conn_);
}

void PgConnection::Connect(std::chrono::milliseconds bound) {
    // connect_timeout comes before the text so that the text may set its own;
    // the encoding comes after, since every text this host handles is UTF-8.
    const char* const keywords[] = {"connect_timeout", "dbname", "fallback_application_name", "client_encoding",
                                    nullptr};
    const char* const values[] = {"10", connectionText_.c_str(), "tolvane", "UTF8", nullptr};
    conn_ = RetryWithin<ConnectFailure>(
        bound, {std::chrono::milliseconds{50}, std::chrono::milliseconds{500}},
        [&] {
            pg_conn* conn = Pq().connectdbParams(keywords, values, 1);
            if (conn != nullptr && Pq().status(conn) == CONNECTION_OK) return conn;
            const std::string message = conn != nullptr ? Pq().errorMessage(conn) : "out of memory";
            Pq().finish(conn);
            throw ConnectFailure(description_ + ": cannot connect: " + SafeMessage(message),
                                 IsPassingConnectFailure(message));
        },
        [&](const ConnectFailure& failure) {
            if (failure.Passing()) SayWaiting(failure.what());
            return failure.Passing();
        });
    Pq().setNoticeProcessor(conn_, IgnoreNotice, nullptr);
    // In one round trip with the session's other setting.
    std::string setup = "SET lock_timeout = " + std::to_string(lockWaitLimit_.count());
    if (readOnly_) setup += "; SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY";
    ExecuteScript(setup.c_str());
}

void PgConnection::SayWaiting(std::string_view failure) {
    if (waitNoticed_ || waitNotice_ == nullptr) return;
    waitNoticed_ = true;
    waitNotice_(std::string(failure.substr(0, failure.find(base::kContinuedLine))) + "; waiting for the server (up to " +
                Seconds(retryBound_) + ")");
}

bool PgConnection::Lost() const { return lost_ || conn_ == nullptr || Pq().status(conn_) != CONNECTION_OK; }

void PgConnection::Reconnect(std::chrono::milliseconds bound) {
    ReleaseCopyMessage();
    copying_ = false;
    Pq().finish(conn_);
    conn_ = nullptr;
    lost_ = false;
    Connect(bound);
}

std::string PgConnection::SafeMessage(std::string message) const {
    for (const std::string& password : passwords_)
        for (std::size_t at = message.find(password); at != std::string::npos; at = message.find(password, at))
            message.replace(at, password.size(), "***");
    // libpq ends its message with a newline and begins a hint's line with a
    // tab; the lines are kept, in the one form that every output shows.
    std::vector<std::string> lines;
    std::size_t start = 0;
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

void PgConnection::FailWith(pg_result* result, const std::string& what) {
    std::string sqlState;
    std::string message;
    if (result != nullptr) {
        const char* state = Pq().resultErrorField(result, PG_DIAG_SQLSTATE);
        sqlState = state != nullptr ? state : "";
        message = Pq().resultErrorMessage(result);
        Pq().clear(result);
    }
    if (message.empty()) message = Pq().errorMessage(conn_);
    if (sqlState == "55P03")
        throw PgError(Failure::Busy(description_ + ": busy: another connection held a lock this one needs for " +
                                    Seconds(lockWaitLimit_) + ", the most it waits (" +
                                    base::OneLine(SafeMessage(message)) + ")"),
                      sqlState, false);
    // A failure with no error code of the server's is libpq's own: the
    // connection broke, though its status may still say it stands. The
    // server ends the session itself on a shutdown or a terminated backend.
    const bool lost = Pq().status(conn_) != CONNECTION_OK || sqlState.empty() || sqlState == "57P01" ||
                      sqlState == "57P02" || sqlState == "57P03";
    lost_ = lost_ || lost;
    // A statement's failure is one line, its context and hints joined to it.
    throw PgError(Failure{0, description_ + ": " + what + base::OneLine(SafeMessage(message))}, sqlState, lost);
}

PgRows PgConnection::Execute(const std::string& sql, const std::vector<PgParam>& params) {
    const ParamArrays arrays(params);
    pg_result* result = Pq().sendQueryParams(conn_, sql.c_str(), arrays.Count(), nullptr, arrays.values.data(),
                                             arrays.lengths.data(), arrays.formats.data(), 0) == 1
                            ? AwaitResult()
                            : nullptr;
    const ExecStatusType status = Pq().resultStatus(result);
    if (result == nullptr || (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)) FailWith(result, "");
    return PgRows(result);
}

PgRows PgConnection::ExecuteScript(const char* sql) {
    pg_result* result = Pq().sendQuery(conn_, sql) == 1 ? AwaitResult() : nullptr;
    const ExecStatusType status = Pq().resultStatus(result);
    if (result == nullptr || (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)) FailWith(result, "");
    return PgRows(result);
}

pg_result* PgConnection::AwaitResult() {
    const auto noticeAt = std::chrono::steady_clock::now() + kBusyNoticeAfter;
    while (Pq().isBusy(conn_) != 0) {
        int wait = -1;
        if (!busyNoticed_)
            wait = static_cast<int>(std::max<std::int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(noticeAt - std::chrono::steady_clock::now())
                       .count()));
        pollfd socket{Pq().socket(conn_), POLLIN, 0};
        const int ready = ::poll(&socket, 1, wait);
        if (ready == 0) SayBusy();
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && Pq().consumeInput(conn_) == 0) break;
    }
    pg_result* kept = nullptr;
    while (pg_result* result = Pq().getResult(conn_)) {
        const ExecStatusType status = Pq().resultStatus(result);
        if (kept != nullptr && Pq().resultStatus(kept) == PGRES_FATAL_ERROR) {
            Pq().clear(result);
            continue;
        }
        Pq().clear(kept);
        kept = result;
        if (status == PGRES_COPY_OUT || status == PGRES_COPY_IN || status == PGRES_COPY_BOTH) break;
    }
    return kept;
}

void PgConnection::SayBusy() {
    if (busyNoticed_) return;
    busyNoticed_ = true;
    if (waitNotice_ != nullptr)
        waitNotice_(description_ + " is busy (a lock another connection holds, or a slow server); waiting for it (up to " +
                    Seconds(lockWaitLimit_) + ")");
}

void PgConnection::RollBackQuietly() {
    ReleaseCopyMessage();
    copying_ = false;
    if (Lost()) return;
    Pq().clear(Pq().exec(conn_, "ROLLBACK"));
}

void PgConnection::BeginCopyOut(const char* sql) {
    pg_result* result = Pq().sendQuery(conn_, sql) == 1 ? AwaitResult() : nullptr;
    if (result == nullptr || Pq().resultStatus(result) != PGRES_COPY_OUT) FailWith(result, "");
    Pq().clear(result);
    copying_ = true;
}

std::optional<std::string_view> PgConnection::NextCopyMessage() {
    ReleaseCopyMessage();
    if (!copying_) return std::nullopt;
    const int length = Pq().getCopyData(conn_, &copyMessage_, 0);
    if (length >= 0) return std::string_view(copyMessage_, static_cast<std::size_t>(length));
    EndCopyOut();
    return std::nullopt;
}

void PgConnection::ReleaseCopyMessage() {
    if (copyMessage_ == nullptr) return;
    Pq().freemem(copyMessage_);
    copyMessage_ = nullptr;
}

// The COPY's own result says whether it ended well; libpq then gives a null
// result before the connection takes the next command.
void PgConnection::EndCopyOut() {
    copying_ = false;
    pg_result* result = Pq().getResult(conn_);
    if (result == nullptr || Pq().resultStatus(result) != PGRES_COMMAND_OK) {
        while (pg_result* more = Pq().getResult(conn_)) Pq().clear(more);
        FailWith(result, "");
    }
    Pq().clear(result);
    while (pg_result* more = Pq().getResult(conn_)) Pq().clear(more);
}

}  // namespace tolvane::host::userbase_postgres
