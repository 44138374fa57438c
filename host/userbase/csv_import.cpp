/*
 * Plans the import of a CSV file into one table of the user base, on which it makes only listing
 * calls. PlanImport parses the text, checks the header, reads the stored keys and hands the
 * records to a Planner, which checks them and fills the plan. Trouble with the CSV form or the
 * header ends the work early, while a bad row is told and the next one is read, so that one run
 * shows the faults of many rows. Faults travel inside the returned plan; an error result means the
 * user base could not be read. Good rows stay in the plan beside the faults of others.
 */
#include "host/userbase/csv_import.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <variant>

#include "host/base/ascii_text.h"
#include "host/base/csv_records.h"
#include "host/base/shown_text.h"
#include "host/userbase/csv_header.h"
#include "host/userbase/name_distance.h"
#include "host/userbase/row_values.h"
#include "host/userbase/unicode_form.h"

namespace tolvane::host::userbase {
namespace {

// A header name this close to a column's is taken for a slip.
constexpr std::size_t kSlipDistance = 2;

std::string Quoted(std::string_view text) {
    std::string quoted(1, '"');
    quoted.append(text).push_back('"');
    return quoted;
}

// A whole decimal number with an optional sign, and nothing else.
ColumnInteger WholeNumber(std::string_view text) {
    // Blanks around the number are dropped, so " 12 " reads as 12.
    text = base::Trim(text);
    // from_chars takes a minus sign but no plus, so the plus is removed first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "12x" stops before its end and a value beyond 64 bits sets the error; both give nullopt, as
    // an empty field does.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Gathers the faults of one file, each with its line and what to do.
class Faults {
public:
    // Both arguments are kept by reference and must outlive the object. PlanImport and its Planner
    // each hold a Faults over the same vector, so the faults of rows come out in the order of the
    // file.
    Faults(const std::string& file, std::vector<std::string>& out) : file_(file), out_(out) {}
    void At(std::size_t line, const std::string& what, const std::string& remedy) {
        // A fault reads like "callers.csv:3: the name is empty; give every caller a name".
        out_.push_back(file_ + ":" + std::to_string(line) + ": " + what + "; " + remedy);
    }
    bool Any() const { return !out_.empty(); }

private:
    const std::string& file_;
    std::vector<std::string>& out_;
};

// For each column of `table`, the field of the file's records that holds it;
// nullopt with the header's faults told.
std::optional<std::vector<std::size_t>> PlacesOf(Faults& faults, const Table& table, const base::CsvRecord& header,
                                                 std::vector<std::string>* skipped) {
    // The key is required here, so a header without it is refused like one without another column.
    const HeaderColumns mapped = MapHeader(table, header);
    const std::string columns = ColumnList(table);
    const std::string tableName = table.name;
    bool refused = false;
    for (const HeaderFault& fault : mapped.faults) {
        switch (fault.kind) {
            case HeaderFault::Kind::kUnknown: {
                const std::string folded = base::LowerAsciiText(fault.name);
                // Of columns equally close the first in table order is offered. The table must
                // have at least one column, since the result is dereferenced.
                const auto closest = std::min_element(table.columns.begin(), table.columns.end(), [&](auto& a, auto& b) {
                    return NameDistance(folded, a.name) < NameDistance(folded, b.name);
                });
                // A near miss is refused even when unknown columns may be skipped; only names
                // farther off can be left out.
                const bool slip = NameDistance(folded, closest->name) <= kSlipDistance;
                if (!slip && skipped != nullptr) {
                    skipped->push_back(fault.name);
                    // Goes on to the next fault without setting refused, so skipped columns alone
                    // do not stop the import.
                    continue;
                }
                refused = true;
                faults.At(header.line, "unknown column " + Quoted(fault.name),
                          slip ? "did you mean " + std::string(closest->name) + "? (the columns of " + tableName +
                                     " are " + columns + ")"
                               : "name only the columns of " + tableName + ": " + columns +
                                     ", or add --skip-unknown-columns to leave it out");
                break;
            }
            case HeaderFault::Kind::kTwice:
                refused = true;
                // Fields are counted from 0 in the fault and from 1 in the message.
                faults.At(header.line, "the column " + fault.name + " is named twice (fields " +
                                           std::to_string(fault.firstField + 1) + " and " +
                                           std::to_string(fault.field + 1) + ")",
                          "keep one of them");
                break;
            case HeaderFault::Kind::kMissing:
                refused = true;
                faults.At(header.line, "no column " + fault.name, "add it to the header line and give every row its value");
                break;
        }
    }
    // Decided after the loop, so that the header's faults are told together.
    if (refused) return std::nullopt;
    std::vector<std::size_t> places;
    // Each place holds a value here, because a column without one gives a kMissing fault and the
    // function has returned.
    for (const auto& place : mapped.places) places.push_back(*place);
    return places;
}

// What to do about the first value of `numbers` that does not fit its
// column (the columns after the key of `table`), if one does not.
template <std::size_t N>
std::optional<std::string> ValueRemedy(const Table& table, const std::array<ColumnInteger, N>& numbers) {
    // Column 0 is the key, so numbers[i] belongs to column i + 1. The array must follow the
    // table's column order, or the remedy names the wrong column.
    for (std::size_t i = 0; i < N; ++i) {
        const std::string_view column = table.columns[i + 1].name;
        const std::optional<FieldRange> range = RangeOfColumn(table.name, column);
        // A column without a known range cannot be blamed, and the search goes on.
        if (!range) continue;
        if (!numbers[i] || *numbers[i] < range->low || *numbers[i] > range->high)
            return "give " + std::string(column) + " a whole number from " + std::to_string(range->low) + " to " +
                   std::to_string(range->high);
    }
    return std::nullopt;
}

// A name as import compares it: in NFC, so that one name written in two
// Unicode forms is one caller, then ASCII letters lowered, as a run compares
// names (lowered first, a decomposed "E" and accent would fold to "é").
std::string FoldedName(std::string_view name) { return base::LowerAsciiText(NfcForm(name)); }

// The rows' values as the user base holds them, and the keys stored already.
struct Stored {
    // One folded name can stand for several stored names, such as "Bob" and "BOB", so the
    // spellings are kept in a list.
    std::map<std::string, std::vector<std::string>> namesByFolded;  // by FoldedName
    std::set<std::int64_t> positions;
};

// Checks the records one by one and adds the good ones to the plan. It remembers the keys met so
// far, so one Planner must see the records of a file in order. The plan and the stored keys are
// held by reference and must outlive it.
class Planner {
public:
    Planner(ImportPlan& plan, const std::string& file, const Stored& stored, bool replace)
        : plan_(plan), faults_(file, plan.faults), stored_(stored), replace_(replace) {}

    void AddCaller(const base::CsvRecord& record, const std::vector<std::size_t>& places);
    void AddLimit(const base::CsvRecord& record, const std::vector<std::size_t>& places);
private:
    ImportPlan& plan_;
    Faults faults_;
    const Stored& stored_;
    bool replace_;
    std::map<std::string, std::pair<std::size_t, std::string>> nameLines_;  // folded name: its line and name
    // Position to the line that gave it first.
    std::map<std::int64_t, std::size_t> positionLines_;
    std::size_t limitRows_ = 0;                           // after the rows so far
    bool limitRowsCounted_ = false;
};

struct Fault {
    std::string what, remedy;
};

// Why a name is no caller's name a sysop meant, though a run might take it.
std::optional<Fault> NameFault(const std::string& name) {
    // The tests run from the most basic up: UTF-8 is settled before the name is searched for
    // control characters, and before FoldedName normalises it.
    if (name.empty()) return Fault{"users row: the name is empty", "give every caller a name"};
    if (!base::IsValidUtf8(name))
        return Fault{"users row " + Quoted(name) + ": the name is not UTF-8 text", "save the file as UTF-8"};
    // Numbers are trimmed when read, but a name is refused rather than altered.
    if (base::Trim(name) != name)
        return Fault{"users row " + Quoted(name) + ": the name begins or ends with a blank",
                     "remove it: a run finds the caller by the name as stored"};
    if (base::HoldsControlCharacter(name))
        return Fault{"users row " + Quoted(name) + ": the name holds a control character (a line end, a tab, ESC)",
                     "remove it: a name is one line of characters that show"};
    return std::nullopt;
}

// The import code takes a table that is not the users table for the limits table.
bool IsUsers(const Table& table) { return std::string_view(table.name) == kUsers.name; }

// Checks the name by itself, then the values, then the earlier lines, then the stored callers.
// Each refusal returns, so a row gives at most one fault and enters the plan only after passing
// them all.
void Planner::AddCaller(const base::CsvRecord& record, const std::vector<std::size_t>& places) {
    const std::string& name = record.fields[places[0]];
    if (const auto fault = NameFault(name)) {
        faults_.At(record.line, fault->what, fault->remedy);
        return;
    }
    std::array<ColumnInteger, 6> numbers;
    // An unreadable field becomes nullopt and is left to CheckedCallerRow to refuse.
    for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = WholeNumber(record.fields[places[i + 1]]);
    const HostResult<CallerRow> checked = CheckedCallerRow(name, numbers);
    if (!checked) {
        // When no number is out of its range, the name is taken to be the cause and the remedy
        // speaks of its length and NUL characters.
        faults_.At(record.line, checked.Error().reason,
                   ValueRemedy(kUsers, numbers)
                       .value_or("shorten the name to at most " + std::to_string(module_loader::kMaxNameBytes) +
                                 " characters and leave out NUL characters"));
        return;
    }
    const std::string folded = FoldedName(name);
    if (const auto [first, added] = nameLines_.try_emplace(folded, record.line, name); !added) {
        const auto& [line, earlier] = first->second;
        faults_.At(record.line,
                   "the caller " + Quoted(name) + " is on line " + std::to_string(line) + " already" +
                       (base::EqualWithoutAsciiCase(earlier, name)
                            ? " (names that differ only in ASCII case are one caller to a run)"
                            : " as " + Quoted(earlier) + " (names that differ only in their Unicode form are one caller)"),
                   "keep one line per caller");
        return;
    }
    bool storedRow = false;
    if (const auto found = stored_.namesByFolded.find(folded); found != stored_.namesByFolded.end()) {
        const auto& names = found->second;
        // The exact spelling is looked for in the whole list, so a row for "BOB" finds its own
        // stored row even when "Bob" is stored too.
        storedRow = std::find(names.begin(), names.end(), name) != names.end();
        // Refused whether or not replacing is allowed: the row would stand beside the stored name
        // rather than write over it.
        if (!storedRow) {
            faults_.At(record.line,
                       "the stored caller " + Quoted(names.front()) + " differs from " + Quoted(name) +
                           (base::EqualWithoutAsciiCase(names.front(), name)
                                ? " only in case, and a run refuses such names as ambiguous"
                                : " only in its Unicode form, and is the same name"),
                       "spell the name as stored");
            return;
        }
        if (!replace_) {
            faults_.At(record.line, "a caller named " + Quoted(name) + " is stored already",
                       "add --update to write over the stored row, or leave the line out");
            return;
        }
    }
    plan_.rows.push_back({record.line, name, storedRow});
    // The row to write is built from the plan's own copy of the name, since the parsed records end
    // with PlanImport.
    const std::string& kept = plan_.names.emplace_back(name);
    // The dereferences count on CheckedCallerRow having refused a row with a missing number.
    plan_.write.callers.push_back(
        {kept, *numbers[0], *numbers[1], *numbers[2], *numbers[3], *numbers[4], *numbers[5]});
}

// Follows the order of AddCaller, with the position as key. The position is read first because the
// later checks and messages need it as a number.
void Planner::AddLimit(const base::CsvRecord& record, const std::vector<std::size_t>& places) {
    const std::string positionText(base::Trim(record.fields[places[0]]));
    const ColumnInteger position = WholeNumber(positionText);
    if (!position) {
        faults_.At(record.line, "position is " + Quoted(positionText) + ", not an integer",
                   "give every limits row a whole-number position; the rows apply in ascending position");
        return;
    }
    std::array<ColumnInteger, 4> numbers;
    for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = WholeNumber(record.fields[places[i + 1]]);
    const HostResult<module_loader::LimitValues> checked = CheckedLimitRow(*position, numbers);
    if (!checked) {
        // Dereferenced without a test, so a refusal must come from a value outside its column's
        // range; a new kind of check in CheckedLimitRow would need a remedy of its own here.
        faults_.At(record.line, checked.Error().reason, *ValueRemedy(kLimits, numbers));
        return;
    }
    // emplace does not overwrite, so a third row with the same position is also told of the first
    // line.
    if (const auto [first, added] = positionLines_.emplace(*position, record.line); !added) {
        faults_.At(record.line,
                   "position " + std::to_string(*position) + " is on line " + std::to_string(first->second) + " already",
                   "give each limits row a position of its own");
        return;
    }
    const bool storedRow = stored_.positions.contains(*position);
    if (storedRow && !replace_) {
        faults_.At(record.line, "a limits row at position " + std::to_string(*position) + " is stored already",
                   "add --update to write over the stored row, or give the row another position");
        return;
    }
    // The count starts from the rows stored already, since the limit holds for the table after the
    // import.
    if (!limitRowsCounted_) {
        limitRows_ = stored_.positions.size();
        limitRowsCounted_ = true;
    }
    // A row that replaces a stored one adds nothing to the count. Equality makes the fault appear
    // once: with room for one more row, the first new row fits, the second is told and the third
    // passes without a message.
    if (!storedRow && ++limitRows_ == module_loader::kMaxLimitRows + 1)
        faults_.At(record.line,
                   "this row makes more than " + std::to_string(module_loader::kMaxLimitRows) +
                       " limits rows, and a run refuses a table of more",
                   "import fewer rows");
    plan_.rows.push_back({record.line,
                          "position " + std::to_string(*position) + " (level " + std::to_string(checked->level) + ")",
                          storedRow});
    plan_.write.limits.push_back({*position, *numbers[0], *numbers[1], *numbers[2], *numbers[3]});
}

// Fills only the member that belongs to the table; the other stays empty. A failure to list is
// passed on as the error.
HostResult<Stored> ReadStored(UserBase& base, const Table& table) {
    Stored stored;
    if (IsUsers(table)) {
        HostResult<std::vector<UserBase::CallerLevel>> callers = base.ListCallerLevels();
        if (!callers) return callers.Error();
        // Names that fold alike gather under one key in the order listed, so the first listed is
        // the one AddCaller quotes.
        for (UserBase::CallerLevel& caller : *callers)
            stored.namesByFolded[FoldedName(caller.name)].push_back(std::move(caller.name));
    } else {
        HostResult<std::vector<std::int64_t>> positions = base.ListLimitPositions();
        if (!positions) return positions.Error();
        stored.positions.insert(positions->begin(), positions->end());
    }
    return stored;
}

}  // namespace

// Count(true) gives the rows that write over a stored one, Count(false) the new ones.
std::size_t ImportPlan::Count(bool stored) const {
    return static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [&](const Row& row) { return row.stored == stored; }));
}

namespace {

// A header line that tells the file is not what the command line says: CSV
// with another separator, or the other table's rows.
std::optional<Fault> MisreadFileFault(const Table& table, const base::CsvRecord& header) {
    // A header with no comma parses as a single field, so "name;security_level" arrives here whole
    // and its semicolon gives it away.
    if (header.fields.size() == 1) {
        const std::string_view line = header.fields.front();
        const char* const remedy = "save the file as CSV with commas between the fields";
        if (line.find(';') != std::string_view::npos)
            return Fault{"the fields are separated by semicolons (;), not commas", remedy};
        if (line.find('\t') != std::string_view::npos)
            return Fault{"the fields are separated by tabs, not commas", remedy};
    }
    const Table& other = IsUsers(table) ? kLimits : kUsers;
    // The other table is suggested only when its header fits without any fault and this one's does
    // not. A header that fits neither goes on to PlacesOf, which names the single columns.
    if (MapHeader(table, header).faults.empty() || !MapHeader(other, header).faults.empty()) return std::nullopt;
    if (IsUsers(table)) return Fault{"this is a limits file", "add --limits"};
    return Fault{"this is a file of callers", "leave out --limits"};
}

}  // namespace

HostResult<ImportPlan> PlanImport(UserBase& base, const std::string& file, std::string_view csv, const Table& table,
                                  bool replace, bool skipUnknownColumns) {
    ImportPlan plan;
    Faults faults(file, plan.faults);
    auto parsed = base::ParseCsv(csv);
    if (const auto* fault = std::get_if<base::CsvFault>(&parsed)) {
        // The remedy is picked by the wording of the parser's message, so a change of that text in
        // ParseCsv must be made here too; a message not matched gets the advice on closing a
        // quote.
        faults.At(fault->line, fault->what,
                  fault->what == base::kBareCrLineEnd ? "save the file with LF or CR LF line ends"
                  : fault->what == "text after a quoted field"
                      ? "quote the whole field, and write a quote inside it as two (\"\")"
                      : "close the field with a quote");
        return plan;
    }
    const std::vector<base::CsvRecord>& records = std::get<std::vector<base::CsvRecord>>(parsed);
    if (records.empty()) {
        faults.At(1, "no header line naming the columns", "begin the file with the line " + ColumnList(table));
        return plan;
    }
    // Asked before PlacesOf, which would otherwise report the columns one by one and hide the real
    // cause.
    if (const std::optional<Fault> misread = MisreadFileFault(table, records.front())) {
        faults.At(records.front().line, misread->what, misread->remedy);
        return plan;
    }
    // A null list makes an unknown column a fault; a list given collects the names left out.
    const std::optional<std::vector<std::size_t>> places =
        PlacesOf(faults, table, records.front(), skipUnknownColumns ? &plan.skippedColumns : nullptr);
    if (!places) return plan;
    // Read only once the header stands, so a file refused earlier needs nothing from the user
    // base.
    HostResult<Stored> stored = ReadStored(base, table);
    if (!stored) return stored.Error();
    Planner planner(plan, file, *stored, replace);
    // Skipped columns count too, since their fields still stand in every record.
    const std::size_t width = records.front().fields.size();
    // Record 0 is the header; a file with nothing after it gives a plan without rows or faults.
    for (std::size_t r = 1; r < records.size(); ++r) {
        const base::CsvRecord& record = records[r];
        // The places are indexes below width, so this test must come before the Planner, which
        // indexes the fields without checking.
        if (record.fields.size() != width) {
            faults.At(record.line,
                      std::to_string(record.fields.size()) + " fields where the header names " + std::to_string(width),
                      "give every line " + std::to_string(width) + " fields, and quote a field that holds a comma");
            continue;
        }
        if (IsUsers(table))
            planner.AddCaller(record, *places);
        else
            planner.AddLimit(record, *places);
    }
    return plan;
}

}  // namespace tolvane::host::userbase
