// The tables of a user base, the same in bbs.db and in PostgreSQL: each
// column once, in the order its rows are made, read and written. Each kind
// of database spells a column's kind in its own types; from these tables and
// that spelling come its CREATE statements, its schema check and the column
// lists of its statements.
//
// Texts are UTF-8; a message body is the raw CP437 bytes the module posted.
// level_changes keeps the history of level changes: user_name as in users,
// the times ISO-8601 UTC, and `ratio` saying why (see LevelChangeRow).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

namespace tolvane::host::userbase {

// What a column holds. Every column but a key is NOT NULL.
enum class ColumnKind {
    kNameKey,    // the primary key: a text
    kNumberKey,  // the primary key: an integer the rows are given
    kSerialKey,  // the primary key: an integer the database numbers the rows with
    kInteger,
    kCounter,    // an integer that is 0 unless given
    kText,
    kBytes,
};

// Whether a column of the kind holds an integer.
constexpr bool HoldsInteger(ColumnKind kind) {
    return kind == ColumnKind::kNumberKey || kind == ColumnKind::kSerialKey || kind == ColumnKind::kInteger ||
           kind == ColumnKind::kCounter;
}

// The values an integer column may hold: those that fit its field of the
// host's records.
struct FieldRange {
    std::int64_t low = 0, high = 0;
};

struct Column {
    const char* name = nullptr;
    ColumnKind kind = ColumnKind::kText;
    FieldRange range{};  // of an integer column
};

struct Table {
    const char* name;
    std::span<const Column> columns;
    // Made with the others, and added to a user base made before it.
    bool addedLater = false;
};

// An index a kind of database makes beside the tables, in its own words:
// found by its name, made by its definition (which leaves an index that is
// there already as it is).
struct LookupIndex {
    const char* name;
    const char* definition;
};

// The widths of the fields that integer columns go into.
template <typename Field>
inline constexpr FieldRange kRangeOf{std::numeric_limits<Field>::min(), std::numeric_limits<Field>::max()};

inline constexpr Column kUsersColumns[] = {
    {"name", ColumnKind::kNameKey},
    {"security_level", ColumnKind::kInteger, kRangeOf<std::uint16_t>},
    {"num_downloads", ColumnKind::kCounter, kRangeOf<std::uint32_t>},
    {"kb_downloaded", ColumnKind::kCounter, kRangeOf<std::uint32_t>},
    {"num_uploads", ColumnKind::kCounter, kRangeOf<std::uint32_t>},
    {"kb_uploaded", ColumnKind::kCounter, kRangeOf<std::uint32_t>},
    {"minutes_left", ColumnKind::kCounter, kRangeOf<std::int16_t>},
};
inline constexpr Column kLimitsColumns[] = {
    {"position", ColumnKind::kNumberKey, kRangeOf<std::int64_t>},
    {"level", ColumnKind::kInteger, kRangeOf<std::uint16_t>},
    {"time_limit", ColumnKind::kInteger, kRangeOf<std::int16_t>},
    {"free_download_kb", ColumnKind::kInteger, kRangeOf<std::uint16_t>},
    {"ratio_percent", ColumnKind::kInteger, kRangeOf<std::uint8_t>},
};
inline constexpr Column kMessagesColumns[] = {
    {"id", ColumnKind::kSerialKey, kRangeOf<std::int64_t>},
    {"area", ColumnKind::kInteger, kRangeOf<std::uint16_t>},
    {"sender", ColumnKind::kText},
    {"recipient", ColumnKind::kText},
    {"subject", ColumnKind::kText},
    {"body", ColumnKind::kBytes},
    {"flags", ColumnKind::kInteger, kRangeOf<std::uint8_t>},
    {"posted_at", ColumnKind::kText},
};
inline constexpr Column kLevelChangesColumns[] = {
    {"id", ColumnKind::kSerialKey, kRangeOf<std::int64_t>},
    {"user_name", ColumnKind::kText},
    {"node", ColumnKind::kInteger, kRangeOf<std::uint16_t>},
    {"changed_at", ColumnKind::kText},
    {"old_level", ColumnKind::kInteger, kRangeOf<std::uint16_t>},
    {"new_level", ColumnKind::kInteger, kRangeOf<std::uint16_t>},
    {"minutes_before", ColumnKind::kInteger, kRangeOf<std::int16_t>},
    {"minutes_after", ColumnKind::kInteger, kRangeOf<std::int16_t>},
    {"num_downloads", ColumnKind::kInteger, kRangeOf<std::uint32_t>},
    {"kb_downloaded", ColumnKind::kInteger, kRangeOf<std::uint32_t>},
    {"num_uploads", ColumnKind::kInteger, kRangeOf<std::uint32_t>},
    {"kb_uploaded", ColumnKind::kInteger, kRangeOf<std::uint32_t>},
    {"ratio", ColumnKind::kText},
};

// One row per level change that a door with a host adapter saved: whether
// the host's user base was changed too. Made with its first row, so that a
// user base without host adapters never has it and level_changes' readers
// see their table as ever.
inline constexpr Column kLevelChangeHostsColumns[] = {
    {"level_change_id", ColumnKind::kNumberKey, kRangeOf<std::int64_t>},
    {"host", ColumnKind::kText},
    {"changed", ColumnKind::kInteger, {0, 1}},
    {"note", ColumnKind::kText},
};

// One row per BBS directory that uses a user base the directories of several
// machines share: the policy its TOLVANE.INI gave a run or check when it last
// found it changed, so that check can tell when machines' policies differ.
// `directory` is the machine's name and the directory's path; `policy` the
// KEY=VALUE lines of settings/directory_policy.h, `fingerprint` their digest.
// A bbs.db belongs to one directory and never has it.
inline constexpr Column kDirectoryPoliciesColumns[] = {
    {"directory", ColumnKind::kNameKey},
    {"fingerprint", ColumnKind::kText},
    {"policy", ColumnKind::kText},
    {"written_at", ColumnKind::kText},
};

inline constexpr Table kUsers = {"users", kUsersColumns};
inline constexpr Table kLimits = {"limits", kLimitsColumns};
inline constexpr Table kMessages = {"messages", kMessagesColumns};
inline constexpr Table kLevelChanges = {"level_changes", kLevelChangesColumns, true};

inline constexpr Table kLevelChangeHosts = {"level_change_hosts", kLevelChangeHostsColumns, true};
inline constexpr Table kDirectoryPolicies = {"directory_policies", kDirectoryPoliciesColumns, true};

// In the order they are made; level_change_hosts, made with its first row,
// and directory_policies, PostgreSQL's alone, are not among them.
inline constexpr Table kTables[] = {kUsers, kLimits, kMessages, kLevelChanges};

// The integer columns after the key, in their order: the values a row's
// check takes. N is their number, which the build checks.
template <std::size_t N>
constexpr std::array<Column, N> ValueColumns(const Table& table) {
    std::array<Column, N> columns{};
    std::size_t found = 0;
    for (const Column& column : table.columns.subspan(1))
        if (HoldsInteger(column.kind)) {
            if (found == N) throw "the table has more integer columns than N";
            columns[found++] = column;
        }
    if (found != N) throw "the table has fewer integer columns than N";
    return columns;
}

// The column of `table` named `name`, or nullptr.
constexpr const Column* FindColumn(const Table& table, std::string_view name) {
    for (const Column& column : table.columns)
        if (name == column.name) return &column;
    return nullptr;
}

// Which columns a list takes: all, or those a new row is given (all but the
// serial key, which the database fills in).
enum class Columns { kAll, kGiven };

// `format` of each column, joined by ", ".
template <typename Format>
std::string JoinColumns(const Table& table, Columns which, Format format) {
    std::string list;
    for (const Column& column : table.columns) {
        if (which == Columns::kGiven && column.kind == ColumnKind::kSerialKey) continue;
        if (!list.empty()) list += ", ";
        list += format(column);
    }
    return list;
}

// The columns' names, joined by ", ": a select list.
inline std::string ColumnNames(const Table& table, Columns which = Columns::kAll) {
    return JoinColumns(table, which, [](const Column& column) { return std::string(column.name); });
}

// CREATE TABLE with each column as `spell` spells its kind; IF NOT EXISTS
// for a table added later, which may be there already.
template <typename Spell>
std::string CreateStatement(const Table& table, Spell spell) {
    const auto definition = [&](const Column& column) {
        return std::string(column.name) + " " + std::string(spell(column.kind));
    };
    return std::string("CREATE TABLE ") + (table.addedLater ? "IF NOT EXISTS " : "") + table.name + "(" +
           JoinColumns(table, Columns::kAll, definition) + ")";
}

// INSERT of the given columns, each value the `placeholder` of its number
// (from 1) and kind.
template <typename Placeholder>
std::string InsertStatement(const Table& table, Placeholder placeholder) {
    int number = 0;
    const auto value = [&](const Column& column) { return placeholder(++number, column.kind); };
    return std::string("INSERT INTO ") + table.name + "(" + ColumnNames(table, Columns::kGiven) + ") VALUES(" +
           JoinColumns(table, Columns::kGiven, value) + ")";
}

// InsertStatement that writes over the row of the same key instead of
// failing on it: the key is the table's first column.
template <typename Placeholder>
std::string UpsertStatement(const Table& table, Placeholder placeholder) {
    const std::string key = table.columns.front().name;
    std::string set;
    for (const Column& column : table.columns.subspan(1))
        set += (set.empty() ? "" : ", ") + std::string(column.name) + " = excluded." + column.name;
    return InsertStatement(table, placeholder) + " ON CONFLICT(" + key + ") DO UPDATE SET " + set;
}

}  // namespace tolvane::host::userbase
