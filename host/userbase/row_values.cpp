/*
 * Turns the integers a user base read into the narrower fields of the host's records, refusing a
 * row at its first value that does not fit. Each column array pairs by index with the numbers
 * passed in, and a number is cast only after it has passed its range. The Checked functions hand
 * back a finished row or a Failure naming it, while FillScannedCaller notes the refusal in the
 * caller's object, so a scan can go on to the next row.
 */
#include "host/userbase/row_values.h"

#include <vector>

#include "host/base/cp437.h"
#include "host/base/host_error.h"
#include "host/userbase/user_base_tables.h"

namespace tolvane::host::userbase {
namespace {

// The values after each kind of row's key, in their order, each with the
// range it must fall in to fit its field of the host's records.
constexpr auto kCallerFields = ValueColumns<6>(kUsers);
// Entry i describes numbers[i] in CheckedLimitRow, so the column order and the casts there must
// change together.
constexpr auto kLimitFields = ValueColumns<4>(kLimits);
constexpr auto kLevelChangeFields = ValueColumns<9>(kLevelChanges);  // node to kb_uploaded
constexpr auto kMessageFields = ValueColumns<2>(kMessages);          // area and flags

// The test the audit's scan makes of every field of every row: plain, so
// that no line is put together for a value that fits.
bool Fits(const ColumnInteger& value, const Column& field) {
    // Both bounds are inclusive, and a missing integer fails before it is dereferenced.
    return value && *value >= field.range.low && *value <= field.range.high;
}

// Why `value` does not fit `field`, if it does not.
std::optional<std::string> Misfit(const ColumnInteger& value, const Column& field) {
    if (!value) return std::string(field.name) + " is not an integer";
    // A minutes_left of 40000 reads "minutes_left is 40000, outside -32768..32767".
    if (*value < field.range.low || *value > field.range.high)
        return std::string(field.name) + " is " + std::to_string(*value) + ", outside " +
               std::to_string(field.range.low) + ".." + std::to_string(field.range.high);
    return std::nullopt;
}

// Why the first of `values` that does not fit its field does not, if one
// does not.
template <std::size_t N>
std::optional<std::string> FirstMisfit(const std::array<ColumnInteger, N>& values, const std::array<Column, N>& fields) {
    // Stops at the lowest index at fault, so a row with several bad values is refused for the
    // earliest column alone.
    for (std::size_t i = 0; i < N; ++i)
        if (!Fits(values[i], fields[i])) return Misfit(values[i], fields[i]);
    return std::nullopt;
}

// Why a run would refuse the name, if it would.
std::optional<std::string> NameRefusal(std::string_view name) {
    // A name never takes more CP437 bytes than UTF-8 ones.
    const std::size_t bytes = name.size() <= module_loader::kMaxNameBytes ? name.size() : base::Cp437Length(name);
    // FillScannedCaller recognises this refusal by its opening words "the name takes", so the
    // wording here and the test there must change together.
    if (bytes > module_loader::kMaxNameBytes)
        return "the name takes " + std::to_string(bytes) + " bytes, more than the " +
               std::to_string(module_loader::kMaxNameBytes) + " of the user record";
    if (name.find('\0') != std::string::npos) return "the name holds a NUL character";
    return std::nullopt;
}

}  // namespace

// Works in an object that the scan may reuse from row to row. The name stays a view of the
// caller's bytes, and faultKind, faultColumn and minutesLeft are written only on some paths, so
// they mean something only according to whether refusal is set.
void FillScannedCaller(std::string_view name, const std::array<ColumnInteger, 6>& numbers, ScannedCaller& caller) {
    caller.name = name;
    caller.refusal.reset();
    // Clears what the previous row left, so a refused row cannot show an earlier caller's level or
    // totals.
    caller.values = {};
    caller.levelFits = false;
    // A refused name returns before any number is looked at, so levelFits stays false even if the
    // level itself would fit.
    if (auto refusal = NameRefusal(caller.name)) {
        caller.refusal = "users row \"" + std::string(caller.name) + "\": " + *refusal;
        // The name's own byte count is left out here, so that all overlong names share one kind;
        // the NUL refusal holds no such value and is used as it is.
        caller.faultKind = refusal->starts_with("the name takes")
                               ? "the name takes more than the " + std::to_string(module_loader::kMaxNameBytes) +
                                     " bytes of the user record"
                               : *refusal;
        caller.faultColumn = kUsersColumns[0].name;
        return;
    }
    for (std::size_t i = 0; i < std::size(kCallerFields); ++i) {
        if (!Fits(numbers[i], kCallerFields[i])) {
            const Column& field = kCallerFields[i];
            caller.refusal = "users row \"" + std::string(caller.name) + "\": " + *Misfit(numbers[i], field);
            // Leaves the value out: minutes of 40000 and 50000 have different refusals but the
            // same kind, "minutes_left is outside -32768..32767".
            caller.faultKind = std::string(field.name) + (numbers[i] ? " is outside " + std::to_string(field.range.low) +
                                                                           ".." + std::to_string(field.range.high)
                                                                     : " is not an integer");
            caller.faultColumn = field.name;
            return;
        }
        // The level is kept as soon as it passes, before the later columns are tried. A row
        // refused for its minutes therefore still has a usable securityLevel, with levelFits true.
        if (i == 0) {
            caller.values.securityLevel = static_cast<std::uint16_t>(*numbers[0]);
            caller.levelFits = true;
        }
    }
    // Every number has passed its range by now, so each optional holds a value.
    caller.values.numDownloads = static_cast<std::uint32_t>(*numbers[1]);
    caller.values.kbDownloaded = static_cast<std::uint32_t>(*numbers[2]);
    caller.values.numUploads = static_cast<std::uint32_t>(*numbers[3]);
    caller.values.kbUploaded = static_cast<std::uint32_t>(*numbers[4]);
    caller.minutesLeft = static_cast<std::int16_t>(*numbers[5]);
}

// Tries the name's length, then NUL, then the numbers in column order, and reports the first
// fault. Unlike FillScannedCaller it keeps the converted name, as the returned row carries it.
HostResult<CallerRow> CheckedCallerRow(std::string name, const std::array<ColumnInteger, 6>& numbers) {
    CallerRow caller;
    caller.name = std::move(name);
    // Built from caller.name because name has already been moved from.
    const std::string what = "users row \"" + caller.name + "\": ";
    caller.values.name = base::Utf8ToCp437(caller.name);
    // The limit applies to the CP437 bytes, not the stored UTF-8 ones: an "é" takes two bytes in
    // UTF-8 but one here.
    if (caller.values.name.size() > module_loader::kMaxNameBytes)
        return Failure{0, what + "the name takes " + std::to_string(caller.values.name.size()) +
                              " bytes, more than the " + std::to_string(module_loader::kMaxNameBytes) +
                              " of the user record"};
    if (caller.values.name.find('\0') != std::string::npos)
        return Failure{0, what + "the name holds a NUL character"};
    if (auto misfit = FirstMisfit(numbers, kCallerFields)) return Failure{0, what + *misfit};
    caller.values.securityLevel = static_cast<std::uint16_t>(*numbers[0]);
    caller.values.numDownloads = static_cast<std::uint32_t>(*numbers[1]);
    caller.values.kbDownloaded = static_cast<std::uint32_t>(*numbers[2]);
    caller.values.numUploads = static_cast<std::uint32_t>(*numbers[3]);
    caller.values.kbUploaded = static_cast<std::uint32_t>(*numbers[4]);
    caller.minutesLeft = static_cast<std::int16_t>(*numbers[5]);
    return caller;
}

// The position only names the row in a refusal; it is neither range-checked nor part of the
// returned values.
HostResult<module_loader::LimitValues> CheckedLimitRow(std::int64_t position, const std::array<ColumnInteger, 4>& numbers) {
    if (auto misfit = FirstMisfit(numbers, kLimitFields))
        return Failure{0, "limits row " + std::to_string(position) + ": " + *misfit};
    module_loader::LimitValues limit;
    limit.level = static_cast<std::uint16_t>(*numbers[0]);
    limit.timeLimit = static_cast<std::int16_t>(*numbers[1]);
    limit.freeDownloadKb = static_cast<std::uint16_t>(*numbers[2]);
    limit.ratioPercent = static_cast<std::uint8_t>(*numbers[3]);
    return limit;
}

std::optional<FieldRange> RangeOfColumn(std::string_view table, std::string_view column) {
    for (const Table& checked : {kUsers, kLimits}) {
        if (table != checked.name) continue;
        const Column* found = FindColumn(checked, column);
        // Compares addresses to spot the key, which is the table's first column and has no range
        // to give.
        if (found == nullptr || found == &checked.columns.front()) return std::nullopt;
        return found->range;
    }
    return std::nullopt;
}

// Fills in the row it was given by value, so the id and texts pass through unchecked and a failure
// hands back no half-filled row.
HostResult<LevelChangeRow> CheckedLevelChangeRow(LevelChangeRow row, const std::array<ColumnInteger, 9>& numbers) {
    if (auto misfit = FirstMisfit(numbers, kLevelChangeFields))
        return Failure{0, std::string(kLevelChanges.name) + " row " + std::to_string(row.id) + ": " + *misfit};
    row.node = static_cast<std::uint16_t>(*numbers[0]);
    row.oldLevel = static_cast<std::uint16_t>(*numbers[1]);
    row.newLevel = static_cast<std::uint16_t>(*numbers[2]);
    row.minutesBefore = static_cast<std::int16_t>(*numbers[3]);
    // The two minutes are signed, unlike the counts around them, since a caller's minutes can be
    // below zero.
    row.minutesAfter = static_cast<std::int16_t>(*numbers[4]);
    row.numDownloads = static_cast<std::uint32_t>(*numbers[5]);
    row.kbDownloaded = static_cast<std::uint32_t>(*numbers[6]);
    row.numUploads = static_cast<std::uint32_t>(*numbers[7]);
    row.kbUploaded = static_cast<std::uint32_t>(*numbers[8]);
    return row;
}

// Only area and flags are checked; sender, recipient, subject and body come back as they were
// passed.
HostResult<MessageRow> CheckedMessageRow(MessageRow row, const std::array<ColumnInteger, 2>& numbers) {
    if (auto misfit = FirstMisfit(numbers, kMessageFields))
        return Failure{0, std::string(kMessages.name) + " row " + std::to_string(row.id) + ": " + *misfit};
    row.area = static_cast<std::uint16_t>(*numbers[0]);
    row.flags = static_cast<std::uint8_t>(*numbers[1]);
    return row;
}

// Quotes the level and minutes the run started from, not those the row holds now.
std::string RowChangedReason(const CallerRow& asRead) {
    return "the users row \"" + asRead.name + "\" changed during the run: it no longer holds what the run read (level " +
           std::to_string(asRead.values.securityLevel) + ", " + std::to_string(asRead.minutesLeft) + " minutes left)";
}

HostResult<std::vector<module_loader::LimitValues>> LimitValuesOf(
    const HostResult<std::vector<UserBase::PositionedLimit>>& rows) {
    // Passes the read's own failure on unchanged; a table with no rows gives an empty list
    // instead.
    if (!rows) return rows.Error();
    std::vector<module_loader::LimitValues> limits;
    // Drops the position but keeps the order, which is then all that tells where a row stood.
    for (const UserBase::PositionedLimit& row : *rows) limits.push_back(row.values);
    return limits;
}

}  // namespace tolvane::host::userbase
