#include "host/userbase_postgres/pg_user_base.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "host/base/caller_busy.h"
#include "host/base/host_error.h"
#include "host/userbase/caller_pick.h"
#include "host/userbase/failure_caught.h"
#include "host/userbase/limit_rows.h"
#include "host/userbase/name_distance.h"
#include "host/userbase/name_order.h"
#include "host/userbase/row_values.h"
#include "host/userbase/user_base_tables.h"
#include "host/userbase_postgres/pg_caller_scan.h"
#include "host/userbase_postgres/pg_retry.h"
#include "host/userbase_postgres/pg_tables.h"

namespace tolvane::host::userbase_postgres {
namespace {

// ASCII letters folded to lower case and nothing else, as bbs.db compares
// names: lower() would fold other letters too, by the server's locale.
#define TOLVANE_FOLDED(column) "translate(" column ", 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')"

// Made with the tables; added to tables that lack them, as a sysop may have
// made the tables by hand.
constexpr userbase::LookupIndex kPgLookupIndexes[] = {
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

struct ShapeFound {
    Shape shape = Shape::kNoTables;
    bool missingHistory = false;
    std::vector<std::string> missingIndexes;
    bool missingPolicies = false;
    // Each directory's stored fingerprint, when they were asked for and
    // could be read.
    std::optional<std::map<std::string, std::string>> policies;
};

// The catalogs themselves, not information_schema's views of them: the views
// cost a fresh connection, and so every run, some 10 ms. A domain counts as
// its base type, as in information_schema.
constexpr const char* kShapeQuery =
    "SELECT c.relname::text, a.attname::text, "
    "format_type(CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE a.atttypid END, NULL) "
    "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
    "JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
    "WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind IN ('r', 'p', 'v', 'f') "
    "AND a.attnum > 0 AND NOT a.attisdropped AND c.relname::text = ANY($1::text[]) "
    "UNION ALL SELECT '', c.relname::text, '' FROM pg_catalog.pg_class c "
    "WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind IN ('i', 'I') "
    "AND c.relname::text = ANY($2::text[])";
// The stored fingerprints in the same answer, so that a run learns whether
// its directory's policy changed without a round trip of its own.
constexpr const char* kPolicyRows =
    " UNION ALL SELECT NULL, directory::text, fingerprint::text FROM directory_policies";

// The rows of the shape query, with the policies' when `policies` is set
// and the database has them readable; `policies` is reset when it does not,
// and `missing` set when it has no such table.
PgRows ReadShapeRows(PgConnection& connection, bool& policies, bool& missing) {
    const std::vector<PgParam> params = {
        PgParam::Text(NameArray(userbase::kTables, [](const userbase::Table& table) { return table.name; })),
        PgParam::Text(NameArray(kPgLookupIndexes, [](const userbase::LookupIndex& index) { return index.name; }))};
    if (policies) {
        try {
            return connection.Execute(std::string(kShapeQuery) + kPolicyRows, params);
        } catch (const PgError& error) {
            // A database made before the table (42P01), or a role that may
            // not read it: class 42. The shape alone then, and the policies
            // unknown.
            if (error.ConnectionLost() || !error.SqlState().starts_with("42")) throw;
            missing = error.SqlState() == "42P01";
            policies = false;
        }
    }
    return connection.Execute(kShapeQuery, params);
}

// What the database holds of the tables and their lookup indexes, read with
// one query, and with `readPolicies` each directory's stored fingerprint.
// Fails naming the first difference from the shape the host needs.
HostResult<ShapeFound> CheckShape(PgConnection& connection, bool readPolicies = false) {
    bool policiesRead = readPolicies, policiesMissing = false;
    const HostResult<PgRows> rows =
        userbase::FailureCaught([&] { return ReadShapeRows(connection, policiesRead, policiesMissing); });
    if (!rows) return rows.Error();
    ShapeFound found;
    found.missingPolicies = policiesMissing;
    if (policiesRead) found.policies.emplace();
    std::map<std::string, std::map<std::string, std::string>> present;
    std::set<std::string> indexes;
    for (int row = 0; row < rows->Count(); ++row) {
        if (rows->IsNull(row, 0)) (*found.policies)[rows->Text(row, 1)] = rows->Text(row, 2);
        else if (rows->Text(row, 0).empty()) indexes.insert(rows->Text(row, 1));
        else present[rows->Text(row, 0)][rows->Text(row, 1)] = rows->Text(row, 2);
    }
    if (present.empty()) return found;
    const std::string where = connection.Description() + ": ";
    for (const userbase::Table& table : userbase::kTables) {
        const auto columns = present.find(table.name);
        if (columns == present.end() && table.addedLater) {
            found.missingHistory = true;
            continue;
        }
        if (columns == present.end())
            return Failure{0, where + "no table " + table.name +
                                  ", though other tables of a user base are there; the tables have another shape"};
        for (const userbase::Column& column : table.columns) {
            const auto type = columns->second.find(column.name);
            if (type == columns->second.end())
                return Failure{0, where + "table " + table.name + " has no column " + column.name};
            if (type->second != PgType(column.kind))
                return Failure{0, where + "column " + table.name + "." + column.name + " is " + type->second +
                                      ", not " + std::string(PgType(column.kind))};
        }
    }
    found.shape = Shape::kRight;
    for (const userbase::LookupIndex& index : kPgLookupIndexes)
        if (!indexes.contains(index.name)) found.missingIndexes.emplace_back(index.name);
    return found;
}

// The oid of the type PgType names, as a result's columns give it.
std::uint32_t PgTypeOid(userbase::ColumnKind kind) {
    constexpr std::uint32_t kText = 25, kBigint = 20, kBytea = 17;
    const std::string_view type = PgType(kind);
    return type == "text" ? kText : type == "bytea" ? kBytea : kBigint;
}

// One row for each table and lookup index, found as the statements find
// them, with every column of the tables beside, and the stored policy
// fingerprints on the rows of their table: nothing of the catalogs but their
// rows, so that a fresh connection's first statement costs the server less
// than the catalog query.
std::string ShapeConfirmingStatement() {
    std::string columns;
    std::string joined;
    std::string relations = fmt::format("'{}'::regclass", userbase::kDirectoryPolicies.name);
    int number = 0;
    for (const userbase::Table& table : userbase::kTables) {
        const std::string alias = fmt::format("t{}", number++);
        for (const userbase::Column& column : table.columns) columns += fmt::format(", {}.{}", alias, column.name);
        joined += fmt::format(" LEFT JOIN (SELECT {} FROM {} LIMIT 0) {} ON false", ColumnNames(table), table.name, alias);
        relations += fmt::format(", '{}'::regclass", table.name);
    }
    for (const userbase::LookupIndex& index : kPgLookupIndexes) relations += fmt::format(", to_regclass('{}')", index.name);
    return fmt::format("SELECT k.relname::text, k.relkind::text, k.relnamespace = current_schema()::regnamespace, "
                       "p.directory::text, p.fingerprint::text{} FROM pg_catalog.pg_class k "
                       "LEFT JOIN {} p ON k.oid = '{}'::regclass{} WHERE k.oid IN ({})",
                       columns, userbase::kDirectoryPolicies.name, userbase::kDirectoryPolicies.name, joined,
                       relations);
}

// What CheckShape(connection, true) finds when the tables, their lookup
// indexes and the policies' table are all there, in the schema the
// statements use, of the kinds and with the columns and types the host
// needs; nothing when any of that is not so, a server's error included,
// which leaves it to CheckShape. So does a table that another connection
// holds locked, as the catalogs can be read meanwhile.
std::optional<ShapeFound> ShapeConfirmed(PgConnection& connection) {
    static const std::string kStatement = ShapeConfirmingStatement();
    try {
        const PgRows rows = connection.ExecuteUnlessLocked(kStatement);
        std::set<std::string> relations;
        ShapeFound found;
        found.shape = Shape::kRight;
        found.policies.emplace();
        for (int row = 0; row < rows.Count(); ++row) {
            const std::string name = rows.Text(row, 0);
            const std::string kind = rows.Text(row, 1);
            const bool table = kind == "r" || kind == "p" || kind == "v" || kind == "f";
            const bool index = kind == "i" || kind == "I";
            if (rows.Text(row, 2) != "t" || !(table || index)) return std::nullopt;
            if (!relations.insert(name + (table ? "" : "/index")).second && name != userbase::kDirectoryPolicies.name)
                return std::nullopt;
            if (name == userbase::kDirectoryPolicies.name && !rows.IsNull(row, 3))
                (*found.policies)[rows.Text(row, 3)] = rows.Text(row, 4);
        }
        if (relations.size() != std::size(userbase::kTables) + 1 + std::size(kPgLookupIndexes)) return std::nullopt;
        for (const userbase::Table& table : userbase::kTables)
            if (!relations.contains(table.name)) return std::nullopt;
        if (!relations.contains(userbase::kDirectoryPolicies.name)) return std::nullopt;
        for (const userbase::LookupIndex& index : kPgLookupIndexes)
            if (!relations.contains(std::string(index.name) + "/index")) return std::nullopt;
        int column = 5;
        for (const userbase::Table& table : userbase::kTables)
            for (const userbase::Column& each : table.columns)
                if (rows.TypeOid(column++) != PgTypeOid(each.kind)) return std::nullopt;
        if (column != rows.Columns()) return std::nullopt;
        return found;
    } catch (const PgError& error) {
        if (error.Loss() != AnswerLoss::kNone) throw;
        return std::nullopt;
    }
}

// Another init may be making the same tables at this moment.
constexpr const char* kInitLock = "SELECT pg_advisory_xact_lock(7314589201)";

// The caller in a users row selected with every column, in their order.
HostResult<userbase::CallerRow> ReadCallerFromRows(const PgRows& rows, int row) {
    return userbase::CheckedCallerRow(rows.Text(row, 0), {rows.Integer(row, 1), rows.Integer(row, 2), rows.Integer(row, 3),
                                                     rows.Integer(row, 4), rows.Integer(row, 5), rows.Integer(row, 6)});
}

constexpr std::chrono::milliseconds kRetryPause{100};

constexpr const char* kWholeOrNothing = "the run's changes were saved whole or not at all";

}  // namespace

HostResult<std::unique_ptr<PgUserBase>> PgUserBase::Open(const std::string& connectionText, Access access,
                                                         WaitNotice waitNotice) {
    return userbase::FailureCaught([&] { return OpenConnected(connectionText, access, waitNotice); });
}

HostResult<bool> PgUserBase::Initialize(const std::string& connectionText,
                                        const std::function<HostStatus(userbase::UserBase&)>& fill,
                                        WaitNotice waitNotice) {
    return userbase::FailureCaught([&] { return InitializeConnected(connectionText, fill, waitNotice); });
}

HostResult<std::unique_ptr<PgUserBase>> PgUserBase::OpenConnected(const std::string& connectionText,
                                                                   Access access, WaitNotice waitNotice) {
    auto connection = std::make_unique<PgConnection>(connectionText, access == Access::kReadOnly, waitNotice);
    std::optional<ShapeFound> confirmed = ShapeConfirmed(*connection);
    const HostResult<ShapeFound> found =
        confirmed ? HostResult<ShapeFound>(std::move(*confirmed)) : CheckShape(*connection, true);
    if (!found) return found.Error();
    if (found->shape == Shape::kNoTables)
        return Failure{0, connection->Description() +
                              ": no table users; tolvane init DIR --database makes the tables in an empty database"};
    auto base = std::make_unique<PgUserBase>(std::move(connection));
    base->readOnly_ = access == Access::kReadOnly;
    base->policyFingerprints_ = found->policies;
    base->policiesMissing_ = found->missingPolicies;
    base->policiesUnreadable_ = !found->policies && !found->missingPolicies;
    if (access == Access::kReadWrite &&
        (found->missingHistory || !found->missingIndexes.empty() || found->missingPolicies))
        base->AddMissing(found->missingHistory, found->missingIndexes, found->missingPolicies);
    return base;
}

void PgUserBase::AddMissing(bool history, const std::vector<std::string>& indexes, bool policies) {
    // In one transaction that changes no row, under the lock init takes, as
    // another node's first run may be adding the same. A run cannot save its
    // history without the table; without an index it still goes on, only
    // slower.
    PgTransaction adding(*connection_);
    connection_->Execute(kInitLock);
    if (history) connection_->ExecuteScript(CreateStatement(userbase::kLevelChanges, PgColumn).c_str());
    try {
        connection_->ExecuteScript("SAVEPOINT indexes");
        for (const userbase::LookupIndex& index : kPgLookupIndexes)
            if (history || std::find(indexes.begin(), indexes.end(), index.name) != indexes.end())
                connection_->ExecuteScript(index.definition);
        connection_->ExecuteScript("RELEASE SAVEPOINT indexes");
    } catch (const PgError& error) {
        if (error.ConnectionLost()) throw;
        connection_->ExecuteScript("ROLLBACK TO SAVEPOINT indexes");
        indexProblem_ = std::string("cannot add the lookup indexes, so each lookup reads the whole table: ") +
                        error.what();
    }
    // Without it a run goes on as ever; only check cannot compare policies.
    if (policies) {
        try {
            connection_->ExecuteScript("SAVEPOINT policies");
            connection_->ExecuteScript(CreateStatement(userbase::kDirectoryPolicies, PgColumn).c_str());
            connection_->ExecuteScript("RELEASE SAVEPOINT policies");
            policiesMissing_ = false;
            policyFingerprints_.emplace();
        } catch (const PgError& error) {
            if (error.ConnectionLost()) throw;
            connection_->ExecuteScript("ROLLBACK TO SAVEPOINT policies");
        }
    }
    adding.Commit();
}

HostResult<bool> PgUserBase::InitializeConnected(const std::string& connectionText,
                                                 const std::function<HostStatus(userbase::UserBase&)>& fill,
                                                 WaitNotice waitNotice) {
    auto connection = std::make_unique<PgConnection>(connectionText, false, waitNotice);
    PgConnection& raw = *connection;
    PgUserBase base(std::move(connection));
    PgTransaction making(raw);
    raw.Execute(kInitLock);
    const HostResult<ShapeFound> found = CheckShape(raw);
    if (!found) return found.Error();
    const bool make = found->shape == Shape::kNoTables;
    if (make) {
        for (const userbase::Table& table : userbase::kTables) raw.ExecuteScript(CreateStatement(table, PgColumn).c_str());
        raw.ExecuteScript(CreateStatement(userbase::kDirectoryPolicies, PgColumn).c_str());
        for (const userbase::LookupIndex& index : kPgLookupIndexes) raw.ExecuteScript(index.definition);
        if (const HostStatus filled = fill(base); !filled) return filled.Error();
    }
    making.Commit();
    return make;
}

template <typename Attempt>
auto PgUserBase::Retrying(Attempt attempt) {
    // Reconnecting counts within the same bound: a server that stays down
    // fails the attempt when the bound is spent, not a bound later. A stop
    // signal in a pause between tries ends the next one.
    const PgConnection::StopSignalsFrom heeded(*connection_);
    const auto deadline = std::chrono::steady_clock::now() + connection_->RetryBound();
    return RetryWithin<PgError>(
        connection_->RetryBound(), {kRetryPause, kRetryPause},
        [&] {
            if (connection_->Lost())
                connection_->Reconnect(std::max(std::chrono::milliseconds{0},
                                                std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    deadline - std::chrono::steady_clock::now())));
            return attempt();
        },
        [](const PgError& error) { return error.WorthRetrying(); });
}

template <typename Attempt>
HostResult<PgRows> PgUserBase::Fetch(Attempt attempt) {
    return userbase::FailureCaught([&] { return Retrying(attempt); });
}

HostResult<std::optional<userbase::CallerRow>> PgUserBase::FindCaller(std::string_view name) {
    const HostResult<PgRows> rows = Fetch([&] {
        return connection_->Execute("SELECT " + ColumnNames(userbase::kUsers) + " FROM users WHERE " +
                                        TOLVANE_FOLDED("name") " = " TOLVANE_FOLDED("$1::text") +
                                        " ORDER BY name = $1::text DESC LIMIT 2",
                                    {PgParam::Text(name)});
    });
    if (!rows) return rows.Error();
    // The exact name comes first, so two rows are all the pick needs.
    std::vector<std::string> names;
    for (int row = 0; row < rows->Count(); ++row) names.push_back(rows->Text(row, 0));
    const std::vector<std::string_view> given(names.begin(), names.end());
    const HostResult<std::optional<std::size_t>> picked = userbase::PickCallerName(name, given);
    if (!picked) return picked.Error();
    if (!*picked) return std::optional<userbase::CallerRow>();
    HostResult<userbase::CallerRow> caller = ReadCallerFromRows(*rows, static_cast<int>(**picked));
    if (!caller) return caller.Error();
    return std::optional(std::move(*caller));
}

HostResult<std::vector<std::string>> PgUserBase::ClosestCallerNames(std::string_view name, std::size_t count) {
    // Only on the way to an error line, so every name may be read once.
    const HostResult<PgRows> rows = Fetch([&] { return connection_->Execute("SELECT name FROM users"); });
    if (!rows) return rows.Error();
    std::vector<std::string> names;
    for (int row = 0; row < rows->Count(); ++row) names.push_back(rows->Text(row, 0));
    return userbase::ClosestNames(name, std::move(names), count);
}

HostResult<std::vector<userbase::UserBase::PositionedLimit>> PgUserBase::LoadLimitRows() {
    const HostResult<PgRows> rows = Fetch([&] {
        return connection_->Execute("SELECT " + ColumnNames(userbase::kLimits) + " FROM limits ORDER BY position");
    });
    if (!rows) return rows.Error();
    if (static_cast<std::size_t>(rows->Count()) > module_loader::kMaxLimitRows)
        return Failure{0, userbase::TooManyLimitRows(connection_->Description())};
    std::vector<PositionedLimit> limits;
    for (int row = 0; row < rows->Count(); ++row) {
        const std::int64_t position = rows->Integer(row, 0).value_or(0);
        const HostResult<module_loader::LimitValues> values = userbase::CheckedLimitRow(
            position, {rows->Integer(row, 1), rows->Integer(row, 2), rows->Integer(row, 3), rows->Integer(row, 4)});
        if (!values) return values.Error();
        limits.push_back({position, *values});
    }
    return limits;
}

HostResult<std::vector<module_loader::LimitValues>> PgUserBase::LoadLimits() { return userbase::LimitValuesOf(LoadLimitRows()); }

HostResult<std::vector<userbase::UserBase::CallerLevel>> PgUserBase::ListCallerLevels() {
    // Byte order, as bbs.db sorts its names.
    const HostResult<PgRows> rows = Fetch(
        [&] { return connection_->Execute("SELECT name, security_level FROM users ORDER BY name COLLATE \"C\""); });
    if (!rows) return rows.Error();
    std::vector<CallerLevel> callers;
    for (int row = 0; row < rows->Count(); ++row)
        callers.push_back({rows->Text(row, 0), rows->Integer(row, 1).value_or(0)});
    return callers;
}

// starts_with keeps a prefix's letters plain text, whatever they are; the
// order is the name index's.
#define TOLVANE_NAMED_FROM \
    " FROM users WHERE starts_with(" TOLVANE_FOLDED("name") ", " TOLVANE_FOLDED("$1::text") ")"

HostResult<std::vector<userbase::ListedCaller>> PgUserBase::ListCallersByName(std::string_view prefix,
                                                                         std::int64_t offset, std::int64_t count) {
    static const std::string kPage = "SELECT " + ColumnNames(userbase::kUsers) +
                                     TOLVANE_NAMED_FROM " ORDER BY " TOLVANE_FOLDED("name") ", name COLLATE \"C\" LIMIT $2 OFFSET $3";
    const HostResult<PgRows> rows = Fetch([&] {
        return connection_->Execute(kPage, {PgParam::Text(prefix), PgParam::Integer(count), PgParam::Integer(offset)});
    });
    if (!rows) return rows.Error();
    std::vector<userbase::ListedCaller> callers;
    for (int row = 0; row < rows->Count(); ++row) {
        userbase::ListedCaller& caller = callers.emplace_back();
        caller.name = rows->Text(row, 0);
        userbase::FillScannedCaller(caller.name,
                               {rows->Integer(row, 1), rows->Integer(row, 2), rows->Integer(row, 3),
                                rows->Integer(row, 4), rows->Integer(row, 5), rows->Integer(row, 6)},
                               caller.row);
        caller.row.name = {};
    }
    return callers;
}

HostResult<std::int64_t> PgUserBase::CountCallersNamed(std::string_view prefix) {
    const HostResult<PgRows> rows =
        Fetch([&] { return connection_->Execute("SELECT count(*)" TOLVANE_NAMED_FROM, {PgParam::Text(prefix)}); });
    if (!rows) return rows.Error();
    return rows->Integer(0, 0).value_or(0);
}

HostResult<bool> PgUserBase::CallerExists(std::string_view name) {
    const HostResult<PgRows> rows = Fetch([&] {
        return connection_->Execute("SELECT count(*) FROM users WHERE " TOLVANE_FOLDED("name") " = " TOLVANE_FOLDED(
                                        "$1::text"),
                                    {PgParam::Text(name)});
    });
    if (!rows) return rows.Error();
    return rows->Integer(0, 0).value_or(0) > 0;
}

HostResult<bool> PgUserBase::HasTable(const char* table) {
    const HostResult<PgRows> rows = Fetch([&] {
        return connection_->Execute(
            "SELECT count(*) FROM information_schema.tables WHERE table_schema = current_schema() "
            "AND table_name = $1::text",
            {PgParam::Text(table)});
    });
    if (!rows) return rows.Error();
    return rows->Integer(0, 0).value_or(0) == 1;
}

HostResult<bool> PgUserBase::HasLevelChanges() { return HasTable(userbase::kLevelChanges.name); }

HostResult<std::vector<userbase::LevelChangeRow>> PgUserBase::ListLevelChanges(const std::optional<std::string>& user,
                                                                          const std::optional<std::string>& since) {
    const HostResult<bool> present = HasLevelChanges();
    if (!present) return present.Error();
    if (!*present) return std::vector<userbase::LevelChangeRow>();
    const HostResult<bool> hosts = HasTable(userbase::kLevelChangeHosts.name);
    if (!hosts) return hosts.Error();
    std::string sql = "SELECT " + ColumnNames(userbase::kLevelChanges) +
                      (*hosts ? ", host, changed, note FROM level_changes LEFT JOIN level_change_hosts ON "
                                "level_change_id = id WHERE true"
                              : " FROM level_changes WHERE true");
    std::vector<PgParam> params;
    if (user) {
        params.push_back(PgParam::Text(*user));
        sql += " AND " TOLVANE_FOLDED("user_name") " = translate($" + std::to_string(params.size()) +
               "::text, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')";
    }
    if (since) {
        params.push_back(PgParam::Text(*since));
        sql += " AND changed_at >= $" + std::to_string(params.size()) + "::text";
    }
    const HostResult<PgRows> rows = Fetch([&] { return connection_->Execute(sql + " ORDER BY id", params); });
    if (!rows) return rows.Error();
    std::vector<userbase::LevelChangeRow> changes;
    for (int row = 0; row < rows->Count(); ++row) {
        userbase::LevelChangeRow change;
        change.id = rows->Integer(row, 0).value_or(0);
        change.userName = rows->Text(row, 1);
        change.changedAt = rows->Text(row, 3);
        change.ratio = rows->Text(row, 12);
        if (*hosts && rows->Integer(row, 14))
            change.host = userbase::LevelChangeRow::HostOutcome{rows->Text(row, 13), *rows->Integer(row, 14) != 0,
                                                                rows->Text(row, 15)};
        HostResult<userbase::LevelChangeRow> checked = userbase::CheckedLevelChangeRow(
            std::move(change), {rows->Integer(row, 2), rows->Integer(row, 4), rows->Integer(row, 5),
                                rows->Integer(row, 6), rows->Integer(row, 7), rows->Integer(row, 8),
                                rows->Integer(row, 9), rows->Integer(row, 10), rows->Integer(row, 11)});
        if (!checked) return checked.Error();
        changes.push_back(std::move(*checked));
    }
    return changes;
}

HostResult<std::vector<std::string>> PgUserBase::MissingIndexes() {
    const HostResult<ShapeFound> found = CheckShape(*connection_);
    if (!found) return found.Error();
    return found->missingIndexes;
}

void PgUserBase::WriteChanges(const userbase::RunChanges& changes) {
    if (changes.putCaller) PutCaller(*changes.putCaller);
    if (changes.securityLevel || changes.minutesDelta != 0 || changes.asRead) {
        // Minutes are saved as a change, so that runs of the same caller on
        // other nodes keep theirs; the sum stays within the field.
        std::string sql =
            "UPDATE users SET security_level = coalesce($1::bigint, security_level), "
            "minutes_left = greatest(-32768, least(32767, minutes_left + $2::bigint)) WHERE name = $3::text";
        std::vector<PgParam> params = {changes.securityLevel ? PgParam::Integer(*changes.securityLevel) : PgParam::Null(),
                                       PgParam::Integer(changes.minutesDelta), PgParam::Text(changes.callerName)};
        if (const std::optional<userbase::CallerRow>& read = changes.asRead) {
            sql += " AND security_level = $4::bigint AND num_downloads = $5::bigint AND kb_downloaded = $6::bigint "
                   "AND num_uploads = $7::bigint AND kb_uploaded = $8::bigint AND minutes_left = $9::bigint";
            for (const std::int64_t value :
                 {std::int64_t{read->values.securityLevel}, std::int64_t{read->values.numDownloads},
                  std::int64_t{read->values.kbDownloaded}, std::int64_t{read->values.numUploads},
                  std::int64_t{read->values.kbUploaded}, std::int64_t{read->minutesLeft}})
                params.push_back(PgParam::Integer(value));
        }
        const PgRows updated = connection_->Execute(sql, params);
        if (updated.Affected() != 1) {
            const bool present =
                connection_->Execute("SELECT 1 FROM users WHERE name = $1::text", {PgParam::Text(changes.callerName)})
                    .Count() == 1;
            if (changes.asRead && present)
                throw HostError(connection_->Description() + ": " + userbase::RowChangedReason(*changes.asRead));
            throw HostError(connection_->Description() + ": the users row \"" + changes.callerName + "\" is gone");
        }
    }
    for (const userbase::MessageRow& message : changes.messages)
        connection_->Execute(
            InsertStatement(userbase::kMessages, PgPlaceholder),
            {PgParam::Integer(message.area), PgParam::Text(message.sender), PgParam::Text(message.recipient),
             PgParam::Text(message.subject), PgParam::Bytes(message.body), PgParam::Integer(message.flags),
             PgParam::Text(message.postedAt)});
    if (changes.levelChange) InsertLevelChange(*changes.levelChange);
}

void PgUserBase::InsertLevelChange(const userbase::LevelChangeRow& change) {
    const PgRows inserted = connection_->Execute(
        InsertStatement(userbase::kLevelChanges, PgPlaceholder) + " RETURNING id",
        {PgParam::Text(change.userName), PgParam::Integer(change.node), PgParam::Text(change.changedAt),
         PgParam::Integer(change.oldLevel), PgParam::Integer(change.newLevel), PgParam::Integer(change.minutesBefore),
         PgParam::Integer(change.minutesAfter), PgParam::Integer(change.numDownloads),
         PgParam::Integer(change.kbDownloaded), PgParam::Integer(change.numUploads),
         PgParam::Integer(change.kbUploaded), PgParam::Text(change.ratio)});
    savedLevelChangeId_ = inserted.Integer(0, 0);
}

HostStatus PgUserBase::SaveRunChanges(const userbase::RunChanges& changes) {
    savedLevelChangeId_.reset();
    if (changes.Empty()) return Done{};
    HostStatus saved = userbase::FailureCaught([&] { SaveRetrying(changes); });
    if (!saved) savedLevelChangeId_.reset();
    return saved;
}

HostStatus PgUserBase::RecordHostOutcome(std::int64_t levelChangeId,
                                         const userbase::LevelChangeRow::HostOutcome& outcome) {
    return userbase::FailureCaught([&] {
        Retrying([&] {
            // Under the lock init takes: another node may be making the table.
            PgTransaction recording(*connection_);
            connection_->Execute(kInitLock);
            connection_->ExecuteScript(CreateStatement(userbase::kLevelChangeHosts, PgColumn).c_str());
            connection_->Execute(InsertStatement(userbase::kLevelChangeHosts, PgPlaceholder),
                                 {PgParam::Integer(levelChangeId), PgParam::Text(outcome.host),
                                  PgParam::Integer(outcome.changed ? 1 : 0), PgParam::Text(outcome.note)});
            recording.Commit();
        });
    });
}

std::optional<std::string> PgUserBase::OpenedPolicyFingerprint(std::string_view directory) const {
    if (!policyFingerprints_) return std::nullopt;
    const auto found = policyFingerprints_->find(std::string(directory));
    if (found == policyFingerprints_->end()) return std::nullopt;
    return found->second;
}

HostStatus PgUserBase::RecordDirectoryPolicy(const userbase::DirectoryPolicyRow& row) {
    // A role that may not read the table may not write it either: no try.
    if (policiesUnreadable_)
        return Failure{0, connection_->Description() + ": this role may not read the table directory_policies"};
    // Tried once: it follows a save or a check that has just reached the
    // server, and a run's result stands without it.
    return userbase::FailureCaught([&] {
        const std::vector<PgParam> params = {PgParam::Text(row.directory), PgParam::Text(row.fingerprint),
                                             PgParam::Text(row.policy), PgParam::Text(row.writtenAt)};
        const std::string upsert = UpsertStatement(userbase::kDirectoryPolicies, PgPlaceholder);
        if (!readOnly_ && !policiesMissing_) {
            connection_->Execute(upsert, params);
        } else {
            PgTransaction recording(*connection_, "BEGIN READ WRITE");
            if (policiesMissing_) {
                connection_->Execute(kInitLock);
                connection_->ExecuteScript(CreateStatement(userbase::kDirectoryPolicies, PgColumn).c_str());
            }
            connection_->Execute(upsert, params);
            recording.Commit();
            policiesMissing_ = false;
        }
        if (policyFingerprints_) (*policyFingerprints_)[row.directory] = row.fingerprint;
    });
}

HostResult<std::vector<userbase::DirectoryPolicyRow>> PgUserBase::ListDirectoryPolicies() {
    if (policiesMissing_) return std::vector<userbase::DirectoryPolicyRow>();
    const HostResult<PgRows> rows = Fetch([&] {
        return connection_->Execute("SELECT " + CastColumnNames(userbase::kDirectoryPolicies) +
                                    " FROM directory_policies ORDER BY directory COLLATE \"C\"");
    });
    if (!rows) return rows.Error();
    std::vector<userbase::DirectoryPolicyRow> policies;
    for (int row = 0; row < rows->Count(); ++row)
        policies.push_back({rows->Text(row, 0), rows->Text(row, 1), rows->Text(row, 2), rows->Text(row, 3)});
    return policies;
}

void PgUserBase::SaveRetrying(const userbase::RunChanges& changes) {
    Retrying([&] {
        // Before COMMIT the server drops whatever a lost connection began,
        // so the whole transaction may be tried again. The transaction's id
        // comes in the same round trip as BEGIN.
        PgTransaction saving(*connection_, "BEGIN; SELECT txid_current()");
        const std::string id = saving.Begun().Text(0, 0);
        WriteChanges(changes);
        try {
            saving.Commit();
        } catch (const PgError& error) {
            if (!error.ConnectionLost()) throw;
            // Asking would be a wait too, which the signal ended.
            if (error.Loss() == AnswerLoss::kSignalled)
                throw HostError(Failure::OutcomeUnknown(std::string(error.what()) +
                                                        ", so the server was not asked whether it took; " +
                                                        kWholeOrNothing));
            // Once COMMIT is sent, only the server knows whether it took: a
            // second try could count the minutes twice. It is asked.
            const bool unanswered = error.Loss() == AnswerLoss::kUnanswered;
            const std::string loss = unanswered ? std::string(error.what())
                                                : connection_->Description() + ": the connection was lost during the commit";
            switch (CommitOutcome(id)) {
                case Outcome::kCommitted:
                    saveWarning_ = loss + "; the server, asked again, had committed it, so the run is saved";
                    return;
                case Outcome::kAborted:
                    throw;  // nothing of it stands: tried again within the bound
                case Outcome::kUnknown:
                    throw HostError(Failure::OutcomeUnknown(
                        loss + (unanswered ? " and could not" : " and the server could not") +
                        " be asked whether it took; " + kWholeOrNothing));
            }
        }
    });
}

PgUserBase::Outcome PgUserBase::CommitOutcome(const std::string& transactionId) {
    const auto deadline = std::chrono::steady_clock::now() + connection_->RetryBound();
    while (std::chrono::steady_clock::now() < deadline && !connection_->Signalled()) {
        try {
            if (connection_->Lost())
                connection_->Reconnect(std::max(std::chrono::milliseconds{0},
                                                std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    deadline - std::chrono::steady_clock::now())));
            // The server keeps the fate of recent transactions; NULL is one
            // too old to tell.
            const PgRows rows = connection_->ExecuteBefore(deadline, "SELECT txid_status($1::bigint)",
                                                           {PgParam::Text(transactionId)});
            if (rows.IsNull(0, 0)) return Outcome::kUnknown;
            const std::string status = rows.Text(0, 0);
            if (status == "committed") return Outcome::kCommitted;
            if (status == "aborted") return Outcome::kAborted;
            // "in progress": the old session is finishing the commit.
        } catch (const HostError&) {
            // Asked again while the bound lasts.
        }
        std::this_thread::sleep_for(kRetryPause);
    }
    return Outcome::kUnknown;
}

HostResult<std::vector<userbase::MessageRow>> PgUserBase::ListMessages(const std::optional<std::string>& recipient) {
    const HostResult<PgRows> rows = Fetch([&] {
        const std::string select = "SELECT " + ColumnNames(userbase::kMessages) + " FROM messages";
        if (!recipient) return connection_->Execute(select + " ORDER BY id");
        return connection_->Execute(select + " WHERE " TOLVANE_FOLDED("recipient") " = " TOLVANE_FOLDED("$1::text") +
                                        " ORDER BY id",
                                    {PgParam::Text(*recipient)});
    });
    if (!rows) return rows.Error();
    std::vector<userbase::MessageRow> messages;
    for (int row = 0; row < rows->Count(); ++row) {
        userbase::MessageRow message;
        message.id = rows->Integer(row, 0).value_or(0);
        message.sender = rows->Text(row, 2);
        message.recipient = rows->Text(row, 3);
        message.subject = rows->Text(row, 4);
        HostResult<std::string> body = rows->Bytes(row, 5);
        if (!body) return body.Error();
        message.body = std::move(*body);
        message.postedAt = rows->Text(row, 7);
        HostResult<userbase::MessageRow> checked =
            userbase::CheckedMessageRow(std::move(message), {rows->Integer(row, 1), rows->Integer(row, 6)});
        if (!checked) return checked.Error();
        messages.push_back(std::move(*checked));
    }
    return messages;
}

HostResult<std::unique_ptr<userbase::CallerScan>> PgUserBase::ScanCallers() {
    return userbase::FailureCaught(
        [&] { return std::unique_ptr<userbase::CallerScan>(std::make_unique<PgCallerScan>(*connection_)); });
}

namespace {

std::vector<PgParam> CallerParams(const userbase::UserBase::NewCaller& caller) {
    return {PgParam::Text(caller.name),          PgParam::Integer(caller.securityLevel),
            PgParam::Integer(caller.numDownloads), PgParam::Integer(caller.kbDownloaded),
            PgParam::Integer(caller.numUploads),   PgParam::Integer(caller.kbUploaded),
            PgParam::Integer(caller.minutesLeft)};
}

std::vector<PgParam> LimitParams(const userbase::UserBase::NewLimit& limit) {
    return {PgParam::Integer(limit.position), PgParam::Integer(limit.level), PgParam::Integer(limit.timeLimit),
            PgParam::Integer(limit.freeDownloadKb), PgParam::Integer(limit.ratioPercent)};
}

// The advisory lock of a caller: the first key "TOLV", so that no other
// program's advisory locks meet these, the second a hash of the name with
// ASCII letters folded, so that every spelling of one caller takes one lock.
constexpr std::int64_t kCallerLockClass = 0x544F4C56;
#define TOLVANE_CALLER_HASH "hashtext(" TOLVANE_FOLDED("$2::text") ")"
#define TOLVANE_CALLER_KEY "$1::int, " TOLVANE_CALLER_HASH
// Beside it the holder takes a second lock that names its node, for the line
// of a run that waits in vain: the hash first, then "TV" and the node.
constexpr std::int64_t kNodeMarkTag = 0x5456;
#define TOLVANE_NODE_MARK TOLVANE_CALLER_HASH ", $3::int"

std::vector<PgParam> CallerLockKey(std::string_view name, std::uint16_t node = 0) {
    return {PgParam::Integer(kCallerLockClass), PgParam::Text(std::string(name)),
            PgParam::Integer((kNodeMarkTag << 16) | node)};
}

class PgCallerHold final : public userbase::UserBase::CallerHold {
public:
    PgCallerHold(PgConnection& connection, std::string_view name, std::uint16_t node)
        : connection_(connection), name_(name), node_(node) {}
    ~PgCallerHold() override {
        // A connection that is gone took the locks with it.
        try {
            if (!connection_.Lost())
                connection_.Execute("SELECT pg_advisory_unlock(" TOLVANE_NODE_MARK "), pg_advisory_unlock(" TOLVANE_CALLER_KEY ")",
                                    CallerLockKey(name_, node_));
        } catch (...) {
        }
    }
    PgCallerHold(const PgCallerHold&) = delete;
    PgCallerHold& operator=(const PgCallerHold&) = delete;

private:
    PgConnection& connection_;
    std::string name_;
    std::uint16_t node_;
};

// The holder names its place in its session's application_name, which every
// session may read: a name of at most 63 bytes, so a long place keeps its end.
constexpr std::string_view kPlacePrefix = "tolvane ";
constexpr std::size_t kLongestApplicationName = 63;

std::string ApplicationNameAt(std::string_view place) {
    const std::size_t room = kLongestApplicationName - kPlacePrefix.size();
    if (place.size() <= room) return std::string(kPlacePrefix) + std::string(place);
    return std::string(kPlacePrefix) + "..." + std::string(place.substr(place.size() - (room - 3)));
}

// The line of a run that waits in vain: the caller's stored name (the one
// spelt as given first), and the node and place of the run that holds it,
// when its mark is there.
std::string BusyReason(PgConnection& connection, std::string_view name, std::string_view place) {
    const PgRows rows = connection.Execute(
        // Advisory locks are the database's own, but pg_locks lists every database's.
        "SELECT (SELECT objid::bigint & 65535 FROM pg_locks WHERE locktype = 'advisory' AND granted "
        "AND objsubid = 2 AND database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
        "AND classid = " TOLVANE_CALLER_HASH "::oid AND objid::bigint >> 16 = $3::bigint >> 16 "
        "AND $1::int IS NOT NULL LIMIT 1), "
        "(SELECT a.application_name FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
        "WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 2 AND l.classid = $1::int::oid "
        "AND l.objid = " TOLVANE_CALLER_HASH "::oid "
        "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) LIMIT 1), "
        "(SELECT name FROM users WHERE " TOLVANE_FOLDED("name") " = " TOLVANE_FOLDED("$2::text")
        " ORDER BY name = $2::text DESC, name LIMIT 1)",
        CallerLockKey(name));
    if (rows.Count() != 1) return base::CallerBusyReason(name, std::nullopt);
    const std::optional<std::int64_t> node = rows.Integer(0, 0);
    const std::optional<std::uint16_t> holder =
        node && *node >= 1 ? std::optional(static_cast<std::uint16_t>(*node)) : std::nullopt;
    const std::string held = rows.IsNull(0, 1) ? "" : rows.Text(0, 1);
    // A holder of an older build names no place; one of this place needs none.
    const bool elsewhere = held.starts_with(kPlacePrefix) && held != ApplicationNameAt(place);
    const std::string stored = rows.IsNull(0, 2) ? std::string(name) : rows.Text(0, 2);
    return base::CallerBusyReason(stored, holder, elsewhere ? held.substr(kPlacePrefix.size()) : "");
}

}  // namespace

HostResult<std::unique_ptr<userbase::UserBase::CallerHold>> PgUserBase::HoldCaller(std::string_view name, std::uint16_t node,
                                                                              std::chrono::milliseconds wait,
                                                                              std::string_view place) {
    return userbase::FailureCaught([&]() -> std::unique_ptr<CallerHold> {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            // The mark and the session's name only once the caller is held,
            // in the same round trip: a mark of a run that waits would name
            // the wrong node.
            std::vector<PgParam> key = CallerLockKey(name, node);
            key.push_back(PgParam::Text(ApplicationNameAt(place)));
            const PgRows taken = Retrying([&] {
                return connection_->Execute("SELECT CASE WHEN pg_try_advisory_lock(" TOLVANE_CALLER_KEY ") "
                                            "THEN pg_try_advisory_lock(" TOLVANE_NODE_MARK ") IS NOT NULL AND "
                                            "set_config('application_name', $4::text, false) IS NOT NULL ELSE false END",
                                            key);
            });
            if (taken.Count() == 1 && taken.Text(0, 0) == "t")
                return std::make_unique<PgCallerHold>(*connection_, name, node);
            if (std::chrono::steady_clock::now() >= deadline)
                throw HostError(Failure::Busy(BusyReason(*connection_, name, place)));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

void PgUserBase::PutCaller(const userbase::CallerRow& caller) {
    connection_->Execute(UpsertStatement(userbase::kUsers, PgPlaceholder), CallerParams(AsNewCaller(caller)));
}

HostStatus PgUserBase::AddCaller(const NewCaller& caller) {
    return userbase::FailureCaught(
        [&] { connection_->Execute(InsertStatement(userbase::kUsers, PgPlaceholder), CallerParams(caller)); });
}

HostStatus PgUserBase::AddLimit(const NewLimit& limit) {
    return userbase::FailureCaught(
        [&] { connection_->Execute(InsertStatement(userbase::kLimits, PgPlaceholder), LimitParams(limit)); });
}

HostResult<std::vector<std::int64_t>> PgUserBase::ListLimitPositions() {
    const HostResult<PgRows> rows =
        Fetch([&] { return connection_->Execute("SELECT position FROM limits ORDER BY position"); });
    if (!rows) return rows.Error();
    std::vector<std::int64_t> positions;
    for (int row = 0; row < rows->Count(); ++row) positions.push_back(rows->Integer(row, 0).value_or(0));
    return positions;
}

HostStatus PgUserBase::ImportRows(const ImportedRows& rows, bool replace) {
    const auto statement = [&](const userbase::Table& table) {
        return replace ? UpsertStatement(table, PgPlaceholder) : InsertStatement(table, PgPlaceholder);
    };
    const std::string callerStatement = statement(userbase::kUsers), limitStatement = statement(userbase::kLimits);
    return userbase::FailureCaught([&] {
        // Before COMMIT the server drops whatever a lost connection began, so
        // the whole import may be tried again.
        Retrying([&] {
            PgTransaction importing(*connection_);
            for (const NewCaller& caller : rows.callers) connection_->Execute(callerStatement, CallerParams(caller));
            for (const NewLimit& limit : rows.limits) connection_->Execute(limitStatement, LimitParams(limit));
            try {
                importing.Commit();
            } catch (const PgError& error) {
                if (error.ConnectionLost())
                    throw HostError(connection_->Description() +
                                    ": the connection was lost during the commit; the import was saved whole or "
                                    "not at all");
                throw;
            }
        });
    });
}

}  // namespace tolvane::host::userbase_postgres
