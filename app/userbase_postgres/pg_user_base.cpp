/*
 * Keeps a BBS's callers, limits, messages and level changes in PostgreSQL. Open and Initialize
 * connect and compare the tables with the shape the host needs before going on. Reads go through
 * Fetch, which runs its query under Retrying, so a passing failure or a lost connection is tried
 * again; a run's changes are saved in one transaction with its own rule for a loss during the
 * commit. All methods share one connection, so a transaction open on it covers each statement sent
 * meanwhile. Inner code throws, and FailureCaught turns that into a result at the public methods.
 */
#include "userbase_postgres/pg_user_base.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/host_error.h"
#include "userbase/failure_caught.h"
#include "userbase/limit_rows.h"
#include "userbase/name_distance.h"
#include "userbase/row_values.h"
#include "userbase/user_base_tables.h"
#include "userbase_postgres/pg_caller_scan.h"
#include "userbase_postgres/pg_retry.h"
#include "userbase_postgres/pg_tables.h"

namespace tolvane::postgres {
namespace {

// ASCII letters folded to lower case and nothing else, as bbs.db compares
// names: lower() would fold other letters too, by the server's locale.
#define TOLVANE_FOLDED(column) "translate(" column ", 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')"

// Made with the tables; added to tables that lack them, as a sysop may have
// made the tables by hand.
constexpr bbs::LookupIndex kPgLookupIndexes[] = {
    {"users_name_letters", "CREATE INDEX IF NOT EXISTS users_name_letters ON users(" TOLVANE_FOLDED("name") ")"},
    {"messages_recipient_letters",
     "CREATE INDEX IF NOT EXISTS messages_recipient_letters ON messages(" TOLVANE_FOLDED("recipient") ", id)"},
    {"level_changes_by_user",
     "CREATE INDEX IF NOT EXISTS level_changes_by_user ON level_changes(" TOLVANE_FOLDED("user_name") ", id)"},
};

// A text array of the names, as the schema check's query takes it.
template <typename Named, typename Name>
std::string NameArray(const Named& named, Name name) {
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) of a
    // literal added to a temporary string.
    std::string array = "{";
    // Gives an array literal such as "{users,limits}". The names are not quoted, so they must hold
    // no comma, brace, quote or blank; it is for the host's own table and index names, not for
    // input.
    bool first = true;
    for (const auto& each : named) {
        if (!first) array += ',';
        array += name(each);
        first = false;
    }
    array += '}';
    return array;
}

enum class Shape { kNoTables, kRight };

// What is missing here can be added to a running base. Any other difference from the needed shape
// is reported by CheckShape as a failure instead.
struct ShapeFound {
    Shape shape = Shape::kNoTables;
    bool missingHistory = false;
    std::vector<std::string> missingIndexes;
};

// What the database holds of the tables and their lookup indexes, read with
// one query. Fails naming the first difference from the shape the host needs.
HostResult<ShapeFound> CheckShape(PgConnection& connection) {
    // The query's two halves share three columns: table, column and type for a column, and an
    // empty string, the index name and an empty string for an index. Both look only in the current
    // schema, where unqualified CREATE statements put their tables.
    const HostResult<PgRows> rows = bbs::FailureCaught([&] {
        return connection.Execute(
            // The catalogs themselves, not information_schema's views of them:
            // the views cost a fresh connection, and so every run, some 10 ms.
            // A domain counts as its base type, as in information_schema.
            "SELECT c.relname::text, a.attname::text, "
            "format_type(CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE a.atttypid END, NULL) "
            "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
            "JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
            "WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind IN ('r', 'p', 'v', 'f') "
            "AND a.attnum > 0 AND NOT a.attisdropped AND c.relname::text = ANY($1::text[]) "
            "UNION ALL SELECT '', c.relname::text, '' FROM pg_catalog.pg_class c "
            "WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind IN ('i', 'I') "
            "AND c.relname::text = ANY($2::text[])",
            {PgParam::Text(NameArray(bbs::kTables, [](const bbs::Table& table) { return table.name; })),
             PgParam::Text(NameArray(kPgLookupIndexes, [](const bbs::LookupIndex& index) { return index.name; }))});
    });
    if (!rows) return rows.Error();
    std::map<std::string, std::map<std::string, std::string>> present;
    std::set<std::string> indexes;
    for (int row = 0; row < rows->Count(); ++row) {
        // No table has an empty name, so an empty first cell marks an index row.
        if (rows->Text(row, 0).empty()) indexes.insert(rows->Text(row, 1));
        else present[rows->Text(row, 0)][rows->Text(row, 1)] = rows->Text(row, 2);
    }
    ShapeFound found;
    // None of the tables is there, which is a database ready for init and not an error. The
    // missing lists stay empty in this case, so the shape has to be looked at first.
    if (present.empty()) return found;
    const std::string where = connection.Description() + ": ";
    for (const bbs::Table& table : bbs::kTables) {
        const auto columns = present.find(table.name);
        // A base made before this table was introduced is still right, so its absence is only
        // noted. Any other absent table fails, since creating it beside unknown ones could mix two
        // layouts.
        if (columns == present.end() && table.addedLater) {
            found.missingHistory = true;
            continue;
        }
        if (columns == present.end())
            return Failure{0, where + "no table " + table.name +
                                  ", though other tables of a user base are there; the tables have another shape"};
        // Walks the columns the host needs, so a column the sysop added does not matter and the
        // order of columns in the table is free.
        for (const bbs::Column& column : table.columns) {
            const auto type = columns->second.find(column.name);
            if (type == columns->second.end())
                return Failure{0, where + "table " + table.name + " has no column " + column.name};
            // format_type was given no type modifier, so lengths are not compared: a varchar(40)
            // reads as "character varying", whatever its limit.
            if (type->second != PgType(column.kind))
                return Failure{0, where + "column " + table.name + "." + column.name + " is " + type->second +
                                      ", not " + std::string(PgType(column.kind))};
        }
    }
    found.shape = Shape::kRight;
    for (const bbs::LookupIndex& index : kPgLookupIndexes)
        if (!indexes.contains(index.name)) found.missingIndexes.emplace_back(index.name);
    return found;
}

// Another init may be making the same tables at this moment.
constexpr const char* kInitLock = "SELECT pg_advisory_xact_lock(7314589201)";

// The caller in a users row selected with every column, in their order.
HostResult<bbs::CallerRow> ReadCallerFromRows(const PgRows& rows, int row) {
    // A cell that is NULL or no integer arrives as nullopt and not as 0, which leaves the
    // judgement to CheckedCallerRow.
    return bbs::CheckedCallerRow(rows.Text(row, 0), {rows.Integer(row, 1), rows.Integer(row, 2), rows.Integer(row, 3),
                                                     rows.Integer(row, 4), rows.Integer(row, 5), rows.Integer(row, 6)});
}

constexpr std::chrono::milliseconds kRetryPause{100};

}  // namespace

HostResult<std::unique_ptr<PgUserBase>> PgUserBase::Open(const std::string& connectionText, Access access) {
    return bbs::FailureCaught([&] { return OpenConnected(connectionText, access); });
}

HostResult<bool> PgUserBase::Initialize(const std::string& connectionText,
                                        const std::function<HostStatus(bbs::UserBase&)>& fill) {
    return bbs::FailureCaught([&] { return InitializeConnected(connectionText, fill); });
}

HostResult<std::unique_ptr<PgUserBase>> PgUserBase::OpenConnected(const std::string& connectionText,
                                                                   Access access) {
    // Read-only access is enforced by the server through the session setting, not just by the
    // methods called here.
    auto connection = std::make_unique<PgConnection>(connectionText, access == Access::kReadOnly);
    const HostResult<ShapeFound> found = CheckShape(*connection);
    if (!found) return found.Error();
    if (found->shape == Shape::kNoTables)
        return Failure{0, connection->Description() +
                              ": no table users; tolvane init DIR --database makes the tables in an empty database"};
    auto base = std::make_unique<PgUserBase>(std::move(connection));
    // A read-only session could not create anything, so it goes on without. ListLevelChanges
    // therefore asks whether its table exists, and lookups without an index still give the same
    // rows.
    if (access == Access::kReadWrite && (found->missingHistory || !found->missingIndexes.empty()))
        base->AddMissing(found->missingHistory, found->missingIndexes);
    return base;
}

void PgUserBase::AddMissing(bool history, const std::vector<std::string>& indexes) {
    // In one transaction that changes no row, under the lock init takes, as
    // another node's first run may be adding the same. A run cannot save its
    // history without the table; without an index it still goes on, only
    // slower.
    PgTransaction adding(*connection_);
    // The lock belongs to the transaction, so the server releases it at commit or rollback and no
    // unlock is needed.
    connection_->Execute(kInitLock);
    if (history) connection_->ExecuteScript(CreateStatement(bbs::kLevelChanges, PgColumn).c_str());
    try {
        // In PostgreSQL a failed statement blocks the rest of its transaction. The savepoint
        // confines a failed CREATE INDEX, so the history table made above can still be committed.
        connection_->ExecuteScript("SAVEPOINT indexes");
        for (const bbs::LookupIndex& index : kPgLookupIndexes)
            if (history || std::find(indexes.begin(), indexes.end(), index.name) != indexes.end())
                connection_->ExecuteScript(index.definition);
        connection_->ExecuteScript("RELEASE SAVEPOINT indexes");
    } catch (const PgError& error) {
        // Without a connection there is no savepoint to return to and no transaction left to
        // commit, so this is not a mere index problem.
        if (error.ConnectionLost()) throw;
        connection_->ExecuteScript("ROLLBACK TO SAVEPOINT indexes");
        // Kept as a note and not thrown, because the base works without the indexes.
        indexProblem_ = std::string("cannot add the lookup indexes, so each lookup reads the whole table: ") +
                        error.what();
    }
    adding.Commit();
}

HostResult<bool> PgUserBase::InitializeConnected(const std::string& connectionText,
                                                 const std::function<HostStatus(bbs::UserBase&)>& fill) {
    auto connection = std::make_unique<PgConnection>(connectionText, false);
    // Taken before the move: the connection object stays where it is on the heap while its
    // ownership passes to `base`.
    PgConnection& raw = *connection;
    PgUserBase base(std::move(connection));
    // Declared after `base`, so it is destroyed first, while the connection it works on still
    // exists.
    PgTransaction making(raw);
    raw.Execute(kInitLock);
    // Checked only once the lock is held. A second init waits there, then finds the tables of the
    // first, skips making and filling them, and returns false.
    const HostResult<ShapeFound> found = CheckShape(raw);
    if (!found) return found.Error();
    const bool make = found->shape == Shape::kNoTables;
    if (make) {
        for (const bbs::Table& table : bbs::kTables) raw.ExecuteScript(CreateStatement(table, PgColumn).c_str());
        for (const bbs::LookupIndex& index : kPgLookupIndexes) raw.ExecuteScript(index.definition);
        // The rows go in over the same connection and so in the same transaction as the tables. If
        // filling fails, the return comes before Commit and neither tables nor rows are kept.
        if (const HostStatus filled = fill(base); !filled) return filled.Error();
    }
    making.Commit();
    return make;
}

template <typename Attempt>
auto PgUserBase::Retrying(Attempt attempt) {
    // `attempt` may run several times, so it must be repeatable from its beginning and must not
    // lean on a transaction opened outside it, which a reconnect would lose.
    return RetryWithin<PgError>(
        PgConnection::kRetryBound, {kRetryPause, kRetryPause},
        [&] {
            // Tested at the start of each try, so a connection lost in one attempt is replaced
            // before the next. If reconnecting throws, the attempt does not run.
            if (connection_->Lost()) connection_->Reconnect();
            return attempt();
        },
        [](const PgError& error) { return error.WorthRetrying(); });
}

template <typename Attempt>
HostResult<PgRows> PgUserBase::Fetch(Attempt attempt) {
    // For reads, which can be repeated freely. An error that remains after the retries comes back
    // as a failure.
    return bbs::FailureCaught([&] { return Retrying(attempt); });
}

HostResult<std::optional<bbs::CallerRow>> PgUserBase::FindCaller(std::string_view name) {
    // True sorts above false, so DESC puts an exact match first, and two rows are enough to see
    // that a name is ambiguous. With "SAM" and "Sam" stored, asking for "Sam" finds that row,
    // while "sam" matches both and is refused.
    const HostResult<PgRows> rows = Fetch([&] {
        return connection_->Execute("SELECT " + ColumnNames(bbs::kUsers) + " FROM users WHERE " +
                                        TOLVANE_FOLDED("name") " = " TOLVANE_FOLDED("$1::text") +
                                        " ORDER BY name = $1::text DESC LIMIT 2",
                                    {PgParam::Text(name)});
    });
    if (!rows) return rows.Error();
    // An unknown name is an empty optional and not a failure, so the caller can tell it from a
    // database error.
    if (rows->Count() == 0) return std::optional<bbs::CallerRow>();
    // Only a name given exactly may pick one of several rows that differ in case.
    if (rows->Text(0, 0) != name && rows->Count() > 1)
        return Failure{0, "the name \"" + std::string(name) + "\" matches several callers; give it exactly"};
    HostResult<bbs::CallerRow> caller = ReadCallerFromRows(*rows, 0);
    if (!caller) return caller.Error();
    return std::optional(std::move(*caller));
}

HostResult<std::vector<std::string>> PgUserBase::ClosestCallerNames(std::string_view name, std::size_t count) {
    // Only on the way to an error line, so every name may be read once.
    const HostResult<PgRows> rows = Fetch([&] { return connection_->Execute("SELECT name FROM users"); });
    if (!rows) return rows.Error();
    std::vector<std::pair<std::size_t, std::string>> ranked;
    for (int row = 0; row < rows->Count(); ++row) {
        std::string candidate = rows->Text(row, 0);
        // The move is only a cast until the pair is built, by which time the distance has been
        // worked out from the intact name.
        ranked.emplace_back(bbs::NameDistance(name, candidate), std::move(candidate));
    }
    const std::size_t kept = std::min(count, ranked.size());
    // Pairs order by distance and then by name, so equally close names come out in the same order
    // each time. Only the first `kept` places are sorted, and `kept` is capped at the number of
    // callers.
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept), ranked.end());
    std::vector<std::string> closest;
    for (std::size_t i = 0; i < kept; ++i) closest.push_back(std::move(ranked[i].second));
    return closest;
}

HostResult<std::vector<bbs::UserBase::PositionedLimit>> PgUserBase::LoadLimitRows() {
    const HostResult<PgRows> rows = Fetch([&] {
        return connection_->Execute("SELECT " + ColumnNames(bbs::kLimits) + " FROM limits ORDER BY position");
    });
    if (!rows) return rows.Error();
    // Refused before any row is converted, and as a whole: a cut list would leave some levels
    // without their limits.
    if (static_cast<std::size_t>(rows->Count()) > records::kMaxLimitRows)
        return Failure{0, bbs::TooManyLimitRows(connection_->Description())};
    std::vector<PositionedLimit> limits;
    for (int row = 0; row < rows->Count(); ++row) {
        const std::int64_t position = rows->Integer(row, 0).value_or(0);
        // One bad row fails the whole load, with its position passed along so that the message can
        // name it.
        const HostResult<records::LimitValues> values = bbs::CheckedLimitRow(
            position, {rows->Integer(row, 1), rows->Integer(row, 2), rows->Integer(row, 3), rows->Integer(row, 4)});
        if (!values) return values.Error();
        limits.push_back({position, *values});
    }
    return limits;
}

HostResult<std::vector<records::LimitValues>> PgUserBase::LoadLimits() { return bbs::LimitValuesOf(LoadLimitRows()); }

HostResult<std::vector<bbs::UserBase::CallerLevel>> PgUserBase::ListCallerLevels() {
    // Byte order, as bbs.db sorts its names.
    const HostResult<PgRows> rows = Fetch(
        [&] { return connection_->Execute("SELECT name, security_level FROM users ORDER BY name COLLATE \"C\""); });
    if (!rows) return rows.Error();
    std::vector<CallerLevel> callers;
    // A NULL level is listed as 0.
    for (int row = 0; row < rows->Count(); ++row)
        callers.push_back({rows->Text(row, 0), rows->Integer(row, 1).value_or(0)});
    return callers;
}

HostResult<bool> PgUserBase::CallerExists(std::string_view name) {
    const HostResult<PgRows> rows = Fetch([&] {
        return connection_->Execute("SELECT count(*) FROM users WHERE " TOLVANE_FOLDED("name") " = " TOLVANE_FOLDED(
                                        "$1::text"),
                                    {PgParam::Text(name)});
    });
    if (!rows) return rows.Error();
    // Matches without regard to ASCII case and accepts several rows, so it may say true for a name
    // that FindCaller refuses as ambiguous.
    return rows->Integer(0, 0).value_or(0) > 0;
}

HostResult<bool> PgUserBase::HasLevelChanges() {
    const HostResult<PgRows> rows = Fetch([&] {
        return connection_->Execute(
            "SELECT count(*) FROM information_schema.tables WHERE table_schema = current_schema() "
            "AND table_name = 'level_changes'");
    });
    if (!rows) return rows.Error();
    return rows->Integer(0, 0).value_or(0) == 1;
}

HostResult<std::vector<bbs::LevelChangeRow>> PgUserBase::ListLevelChanges(const std::optional<std::string>& user,
                                                                          const std::optional<std::string>& since) {
    // A base opened read-only may lack the table; its history is then empty, not an error.
    const HostResult<bool> present = HasLevelChanges();
    if (!present) return present.Error();
    if (!*present) return std::vector<bbs::LevelChangeRow>();
    // "WHERE true" lets each filter begin with AND, whether or not the other is there.
    std::string sql = "SELECT " + ColumnNames(bbs::kLevelChanges) + " FROM level_changes WHERE true";
    std::vector<PgParam> params;
    if (user) {
        params.push_back(PgParam::Text(*user));
        // The placeholder takes its number from the list just extended: `since` is $1 alone and $2
        // after a user. The folding is written out because the macro joins literals and this
        // number is known only at run time; it must stay the same as TOLVANE_FOLDED, or the index
        // would not serve the query.
        sql += " AND " TOLVANE_FOLDED("user_name") " = translate($" + std::to_string(params.size()) +
               "::text, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')";
    }
    if (since) {
        params.push_back(PgParam::Text(*since));
        // Compared as text, so `since` must be written in the same form as the stored times.
        sql += " AND changed_at >= $" + std::to_string(params.size()) + "::text";
    }
    const HostResult<PgRows> rows = Fetch([&] { return connection_->Execute(sql + " ORDER BY id", params); });
    if (!rows) return rows.Error();
    std::vector<bbs::LevelChangeRow> changes;
    for (int row = 0; row < rows->Count(); ++row) {
        bbs::LevelChangeRow change;
        // The cell numbers follow the column order of bbs::kLevelChanges, so a change to that
        // table has to be matched here and in InsertLevelChange. A NULL number reads as 0.
        change.id = rows->Integer(row, 0).value_or(0);
        change.userName = rows->Text(row, 1);
        change.node = static_cast<std::uint16_t>(rows->Integer(row, 2).value_or(0));
        change.changedAt = rows->Text(row, 3);
        change.oldLevel = static_cast<std::uint16_t>(rows->Integer(row, 4).value_or(0));
        change.newLevel = static_cast<std::uint16_t>(rows->Integer(row, 5).value_or(0));
        change.minutesBefore = static_cast<std::int16_t>(rows->Integer(row, 6).value_or(0));
        change.minutesAfter = static_cast<std::int16_t>(rows->Integer(row, 7).value_or(0));
        change.numDownloads = static_cast<std::uint32_t>(rows->Integer(row, 8).value_or(0));
        change.kbDownloaded = static_cast<std::uint32_t>(rows->Integer(row, 9).value_or(0));
        change.numUploads = static_cast<std::uint32_t>(rows->Integer(row, 10).value_or(0));
        change.kbUploaded = static_cast<std::uint32_t>(rows->Integer(row, 11).value_or(0));
        change.ratio = rows->Text(row, 12);
        changes.push_back(std::move(change));
    }
    return changes;
}

HostResult<std::vector<std::string>> PgUserBase::MissingIndexes() {
    // Looks at the database afresh instead of recalling what Open saw, so indexes added since then
    // no longer count as missing.
    const HostResult<ShapeFound> found = CheckShape(*connection_);
    if (!found) return found.Error();
    return found->missingIndexes;
}

// Writes the caller, the messages and the history row without a transaction of its own;
// SaveRetrying supplies one, so that they are saved together.
void PgUserBase::WriteChanges(const bbs::RunChanges& changes) {
    if (changes.securityLevel || changes.minutesDelta != 0) {
        // Minutes are saved as a change, so that runs of the same caller on
        // other nodes keep theirs; the sum stays within the field.
        const PgRows updated = connection_->Execute(
            "UPDATE users SET security_level = coalesce($1::bigint, security_level), "
            "minutes_left = greatest(-32768, least(32767, minutes_left + $2::bigint)) WHERE name = $3::text",
            {changes.securityLevel ? PgParam::Integer(*changes.securityLevel) : PgParam::Null(),
             PgParam::Integer(changes.minutesDelta), PgParam::Text(changes.callerName)});
        // No row changed means that the caller was removed or renamed during the run. The throw
        // keeps the messages and the history from being committed for a caller who is no longer
        // there.
        if (updated.Affected() != 1)
            throw HostError(connection_->Description() + ": the users row \"" + changes.callerName + "\" is gone");
    }
    // The values follow the table's column order without the id, which the database assigns. The
    // body goes as bytes because it need not be valid UTF-8 text.
    for (const bbs::MessageRow& message : changes.messages)
        connection_->Execute(
            InsertStatement(bbs::kMessages, PgPlaceholder),
            {PgParam::Integer(message.area), PgParam::Text(message.sender), PgParam::Text(message.recipient),
             PgParam::Text(message.subject), PgParam::Bytes(message.body), PgParam::Integer(message.flags),
             PgParam::Text(message.postedAt)});
    if (changes.levelChange) InsertLevelChange(*changes.levelChange);
}

void PgUserBase::InsertLevelChange(const bbs::LevelChangeRow& change) {
    // Twelve values for the columns after the id, in the order in which ListLevelChanges reads
    // them back.
    connection_->Execute(
        InsertStatement(bbs::kLevelChanges, PgPlaceholder),
        {PgParam::Text(change.userName), PgParam::Integer(change.node), PgParam::Text(change.changedAt),
         PgParam::Integer(change.oldLevel), PgParam::Integer(change.newLevel), PgParam::Integer(change.minutesBefore),
         PgParam::Integer(change.minutesAfter), PgParam::Integer(change.numDownloads),
         PgParam::Integer(change.kbDownloaded), PgParam::Integer(change.numUploads),
         PgParam::Integer(change.kbUploaded), PgParam::Text(change.ratio)});
}

HostStatus PgUserBase::SaveRunChanges(const bbs::RunChanges& changes) {
    // A run that changed nothing succeeds without touching the server.
    if (changes.Empty()) return Done{};
    return bbs::FailureCaught([&] { SaveRetrying(changes); });
}

void PgUserBase::SaveRetrying(const bbs::RunChanges& changes) {
    Retrying([&] {
        // Before COMMIT the server drops whatever a lost connection began,
        // so the whole transaction may be tried again.
        PgTransaction saving(*connection_);
        WriteChanges(changes);
        try {
            saving.Commit();
        } catch (const PgError& error) {
            // Once COMMIT is sent, only the server knows whether it took: a
            // second try could count the minutes twice.
            if (error.ConnectionLost())
                throw HostError(connection_->Description() +
                                ": the connection was lost during the commit; the run's changes were saved "
                                "whole or not at all");
            // With the connection still up, the server has answered that the commit failed and
            // nothing was saved, so Retrying may judge by the SQLSTATE whether to try again.
            throw;
        }
    });
}

HostResult<std::vector<bbs::MessageRow>> PgUserBase::ListMessages(const std::optional<std::string>& recipient) {
    const HostResult<PgRows> rows = Fetch([&] {
        const std::string select = "SELECT " + ColumnNames(bbs::kMessages) + " FROM messages";
        // Without a recipient every message is listed. With one, the folded comparison has the
        // form of the messages_recipient_letters index, which also holds the id used for the
        // order.
        if (!recipient) return connection_->Execute(select + " ORDER BY id");
        return connection_->Execute(select + " WHERE " TOLVANE_FOLDED("recipient") " = " TOLVANE_FOLDED("$1::text") +
                                        " ORDER BY id",
                                    {PgParam::Text(*recipient)});
    });
    if (!rows) return rows.Error();
    std::vector<bbs::MessageRow> messages;
    for (int row = 0; row < rows->Count(); ++row) {
        bbs::MessageRow message;
        message.id = rows->Integer(row, 0).value_or(0);
        message.area = static_cast<std::uint16_t>(rows->Integer(row, 1).value_or(0));
        message.sender = rows->Text(row, 2);
        message.recipient = rows->Text(row, 3);
        message.subject = rows->Text(row, 4);
        HostResult<std::string> body = rows->Bytes(row, 5);
        // A body that cannot be decoded fails the whole list, so a caller does not take a partial
        // list for a full one.
        if (!body) return body.Error();
        message.body = std::move(*body);
        message.flags = static_cast<std::uint8_t>(rows->Integer(row, 6).value_or(0));
        message.postedAt = rows->Text(row, 7);
        messages.push_back(std::move(message));
    }
    return messages;
}

// The scan holds a reference to this base's connection, so it must not outlive the base. While its
// read-only transaction is open, other statements sent through the base would run inside it, so
// the scan is to be finished before anything is saved.
HostResult<std::unique_ptr<bbs::CallerScan>> PgUserBase::ScanCallers() {
    return bbs::FailureCaught(
        [&] { return std::unique_ptr<bbs::CallerScan>(std::make_unique<PgCallerScan>(*connection_)); });
}

HostStatus PgUserBase::AddCaller(const NewCaller& caller) {
    // Runs without Retrying because it is used while Initialize fills a new base: a reconnect
    // would lose the open transaction, and with it the tables just made. A failure is returned
    // instead, so that the filling can stop.
    return bbs::FailureCaught([&] {
        connection_->Execute(InsertStatement(bbs::kUsers, PgPlaceholder),
                             {PgParam::Text(caller.name), PgParam::Integer(caller.securityLevel),
                              PgParam::Integer(caller.numDownloads), PgParam::Integer(caller.kbDownloaded),
                              PgParam::Integer(caller.numUploads), PgParam::Integer(caller.kbUploaded),
                              PgParam::Integer(caller.minutesLeft)});
    });
}

HostStatus PgUserBase::AddLimit(const NewLimit& limit) {
    return bbs::FailureCaught([&] {
        // Like AddCaller, one insert without a retry; the values have to follow the column order
        // of bbs::kLimits, position first, as LoadLimitRows reads them.
        connection_->Execute(
            InsertStatement(bbs::kLimits, PgPlaceholder),
            {PgParam::Integer(limit.position), PgParam::Integer(limit.level), PgParam::Integer(limit.timeLimit),
             PgParam::Integer(limit.freeDownloadKb), PgParam::Integer(limit.ratioPercent)});
    });
}

}  // namespace tolvane::postgres
