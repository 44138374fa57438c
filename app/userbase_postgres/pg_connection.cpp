/*
 * Wraps libpq for the rest of the PostgreSQL code: connecting with retries, running statements,
 * reading result cells and streaming a COPY. PgConnection owns the one server connection and the
 * current COPY buffer, while PgRows owns a result. A failed statement ends in FailWith, which
 * frees the result and throws a PgError carrying the SQLSTATE and whether the connection was lost;
 * WorthRetrying judges from those two. Server messages pass through SafeMessage before they reach
 * an error line.
 */
#include "userbase_postgres/pg_connection.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "userbase/failure_caught.h"
#include "userbase_postgres/libpq_library.h"
#include "userbase_postgres/pg_retry.h"

namespace tolvane::postgres {
namespace {

struct ParsedOptions {
    bool valid = false;
    std::string user, host, port, dbname, password;
};

ParsedOptions ParseConnectionText(const std::string& text) {
    ParsedOptions parsed;
    char* error = nullptr;
    PQconninfoOption* options = Pq().conninfoParse(text.c_str(), &error);
    // The parser's own message may quote the text, password and all.
    Pq().freemem(error);
    if (options == nullptr) return parsed;
    parsed.valid = true;
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        // libpq lists every option it knows, with a null value for those the text does not set.
        if (option->val == nullptr) continue;
        const std::string_view keyword = option->keyword;
        if (keyword == "user") parsed.user = option->val;
        else if (keyword == "host") parsed.host = option->val;
        else if (keyword == "hostaddr" && parsed.host.empty()) parsed.host = option->val;
        else if (keyword == "port") parsed.port = option->val;
        else if (keyword == "dbname") parsed.dbname = option->val;
        else if (keyword == "password") parsed.password = option->val;
    }
    // The option values belong to libpq's array, so they have to be copied out before it is freed.
    Pq().conninfoFree(options);
    // A bare name is a database name, as libpq takes it.
    if (text.find('=') == std::string::npos && !text.starts_with("postgres")) parsed.dbname = text;
    return parsed;
}

// Failures that a moment's wait can mend: a server that is full, starting,
// stopping or restarting.
bool IsPassingConnectFailure(std::string_view message) {
    // Matched by wording because a failed connection leaves no result from which an SQLSTATE could
    // be read. "No such file or directory" is what a missing Unix socket gives while the server is
    // down.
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

// Takes the place of libpq's default processor, which prints the server's notices to stderr.
void IgnoreNotice(void*, const char*) {}

// The parameters as libpq takes them; they point into `params`.
struct ParamArrays {
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;

    // The arrays hold bare pointers, so `params` must outlive the call that uses them. A null
    // pointer is how libpq is told of an SQL NULL; it heeds the lengths only for binary values.
    explicit ParamArrays(const std::vector<PgParam>& params) {
        for (const PgParam& param : params) {
            values.push_back(param.value ? param.value->data() : nullptr);
            lengths.push_back(param.value ? static_cast<int>(param.value->size()) : 0);
            formats.push_back(param.binary ? 1 : 0);
        }
    }
    int Count() const { return static_cast<int>(values.size()); }
};

// The connection text as DescribeConnection shows it; throws HostError when
// libpq cannot be loaded.
std::string DescribeParsed(const std::string& connectionText) {
    const ParsedOptions parsed = ParseConnectionText(connectionText);
    if (!parsed.valid) return "the PostgreSQL database (its connection text cannot be read)";
    std::string description = "postgresql://";
    if (!parsed.user.empty()) description += parsed.user + "@";
    description += parsed.host;
    if (!parsed.port.empty()) description += ":" + parsed.port;
    return description + "/" + parsed.dbname;
}

}  // namespace

HostResult<std::string> DescribeConnection(const std::string& connectionText) {
    return bbs::FailureCaught([&] { return DescribeParsed(connectionText); });
}

bool PgError::WorthRetrying() const {
    // SQLSTATEs for a serialization failure, a deadlock, a lock not available, a server shutting
    // down, crashing or not yet accepting connections, and too many connections. Class 08, tested
    // below, covers connection exceptions.
    static constexpr std::array<std::string_view, 7> kPassing = {"40001", "40P01", "55P03", "57P01",
                                                                 "57P02", "57P03", "53300"};
    return connectionLost_ || sqlState_.starts_with("08") ||
           std::find(kPassing.begin(), kPassing.end(), sqlState_) != kPassing.end();
}

// Takes ownership of the result; it is cleared through libpq when the rows go.
PgRows::PgRows(pg_result* result) : result_(result, Pq().clear) {}

int PgRows::Count() const { return Pq().ntuples(result_.get()); }

bool PgRows::IsNull(int row, int column) const { return Pq().getisnull(result_.get(), row, column) != 0; }

std::string PgRows::Text(int row, int column) const {
    // An SQL NULL reads as an empty string here, so a caller that must tell the two apart asks
    // IsNull first.
    return std::string(Pq().getvalue(result_.get(), row, column), Pq().getlength(result_.get(), row, column));
}

std::optional<std::int64_t> PgRows::Integer(int row, int column) const {
    if (IsNull(row, column)) return std::nullopt;
    const char* text = Pq().getvalue(result_.get(), row, column);
    const char* end = text + Pq().getlength(result_.get(), row, column);
    std::int64_t value = 0;
    const auto [stop, error] = std::from_chars(text, end, value);
    // The whole cell must be a number that fits: "12a" or a value past 64 bits gives nullopt, just
    // as NULL does, and not a partial number.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

HostResult<std::string> PgRows::Bytes(int row, int column) const {
    std::size_t size = 0;
    // Results arrive in text format, where a bytea is escaped. libpq decodes it into memory of its
    // own, which must go back through its freemem once copied; the size is passed along because
    // the bytes may include zeros.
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
    // libpq gives an empty string for a command that counts no rows; the parse then fails and the
    // 0 stands.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

PgConnection::PgConnection(std::string connectionText, bool readOnly)
    : connectionText_(std::move(connectionText)), readOnly_(readOnly),
      description_(DescribeParsed(connectionText_)), password_(ParseConnectionText(connectionText_).password) {
    Connect();
}

PgConnection::~PgConnection() {
    // The COPY buffer is a separate libpq allocation that finishing the connection does not free.
    ReleaseCopyMessage();
    Pq().finish(conn_);
}

void PgConnection::Connect() {
    // connect_timeout comes before the text so that the text may set its own;
    // the encoding comes after, since every text this host handles is UTF-8.
    const char* const keywords[] = {"connect_timeout", "dbname", "fallback_application_name", "client_encoding",
                                    nullptr};
    const char* const values[] = {"10", connectionText_.c_str(), "tolvane", "UTF8", nullptr};
    conn_ = RetryWithin<ConnectFailure>(
        kRetryBound, {std::chrono::milliseconds{50}, std::chrono::milliseconds{500}},
        [&] {
            // The last argument lets "dbname" hold a whole connection string, which libpq expands
            // in place. Later keywords override earlier ones, and this gives the order of the
            // arrays its meaning.
            pg_conn* conn = Pq().connectdbParams(keywords, values, 1);
            if (conn != nullptr && Pq().status(conn) == CONNECTION_OK) return conn;
            const std::string message = conn != nullptr ? Pq().errorMessage(conn) : "out of memory";
            // libpq hands back a connection object even when connecting failed, and it must be
            // finished. The message is copied first because it lives inside that object.
            Pq().finish(conn);
            throw ConnectFailure(description_ + ": cannot connect: " + SafeMessage(message),
                                 IsPassingConnectFailure(message));
        },
        [](const ConnectFailure& failure) { return failure.Passing(); });
    Pq().setNoticeProcessor(conn_, IgnoreNotice, nullptr);
    // Set on the session, so it holds for each later transaction. Being part of Connect, it is
    // applied again after a reconnect.
    if (readOnly_) ExecuteScript("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
}

bool PgConnection::Lost() const { return conn_ == nullptr || Pq().status(conn_) != CONNECTION_OK; }

void PgConnection::Reconnect() {
    Pq().finish(conn_);
    // Cleared before connecting, because Connect may throw and the destructor would otherwise
    // finish the same connection twice.
    conn_ = nullptr;
    Connect();
}

// Makes a server message fit for one error line: the password is masked, trailing blanks and line
// ends go, and inner line ends become "; ". "FATAL: a\nDETAIL: b\n" turns into "FATAL: a; DETAIL:
// b".
std::string PgConnection::SafeMessage(std::string message) const {
    if (!password_.empty())
        for (std::size_t at = message.find(password_); at != std::string::npos; at = message.find(password_, at))
            message.replace(at, password_.size(), "***");
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    std::string line;
    for (const char c : message) {
        if (c == '\n') line += "; ";
        else if (c != '\r') line += c;
    }
    return line;
}

// Takes over `result`, which may be null, and does not return. State and message are copied before
// the clear because they point into the result; without a result the connection's own message is
// used.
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
    const bool lost = Pq().status(conn_) != CONNECTION_OK;
    throw PgError(description_ + ": " + what + SafeMessage(message), sqlState, lost);
}

PgRows PgConnection::Execute(const std::string& sql, const std::vector<PgParam>& params) {
    const ParamArrays arrays(params);
    pg_result* result = Pq().execParams(conn_, sql.c_str(), arrays.Count(), nullptr, arrays.values.data(),
                                     arrays.lengths.data(), arrays.formats.data(), 0);
    // resultStatus reports a fatal error for a null result, so it may be called before the null
    // test. The final 0 above asks for text results, which the PgRows readers count on.
    const ExecStatusType status = Pq().resultStatus(result);
    if (result == nullptr || (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)) FailWith(result, "");
    return PgRows(result);
}

// Uses the simple protocol, so the text may hold several statements but no parameters. A statement
// that returns rows counts as a failure here, as its status is not PGRES_COMMAND_OK.
void PgConnection::ExecuteScript(const char* sql) {
    pg_result* result = Pq().exec(conn_, sql);
    if (result == nullptr || Pq().resultStatus(result) != PGRES_COMMAND_OK) FailWith(result, "");
    Pq().clear(result);
}

// Meant for cleaning up after a failure, so the outcome of ROLLBACK is dropped and nothing is
// thrown for it. On a lost connection there is nothing to send, as the server ends the transaction
// itself.
void PgConnection::RollBackQuietly() {
    ReleaseCopyMessage();
    copying_ = false;
    if (Lost()) return;
    Pq().clear(Pq().exec(conn_, "ROLLBACK"));
}

void PgConnection::BeginCopyOut(const char* sql) {
    pg_result* result = Pq().exec(conn_, sql);
    if (result == nullptr || Pq().resultStatus(result) != PGRES_COPY_OUT) FailWith(result, "");
    Pq().clear(result);
    copying_ = true;
}

// The view returned points into the buffer of the current message and is good only until the next
// call. A negative length means the end of the data or an error; EndCopyOut tells them apart and
// throws on an error, so nullopt means the COPY ended well.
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

}  // namespace tolvane::postgres
