// The checks that a row's values fit the host's records, shared by every
// kind of user base so that each refuses a value with the same line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/host_error.h"
#include "host/module_loader/lent_records.h"
#include "host/userbase/user_base.h"
#include "host/userbase/user_base_tables.h"

namespace tolvane::host::userbase {

// A column as a user base read it: nullopt when the value is not an integer.
using ColumnInteger = std::optional<std::int64_t>;

// A users row: the name, and the columns after it in their order. Fails,
// naming the row, for the first value that does not fit its field.
HostResult<CallerRow> CheckedCallerRow(std::string name, const std::array<ColumnInteger, 6>& numbers);

// A limits row: the columns after the position, in their order. Fails as
// CheckedCallerRow does.
HostResult<module_loader::LimitValues> CheckedLimitRow(std::int64_t position, const std::array<ColumnInteger, 4>& numbers);

// A level_changes row as read back: `row` with its id and texts, and the
// integer columns from node to kb_uploaded, in their order. Fails, naming the
// row by its id, for the first value that does not fit its field, as
// CheckedCallerRow does.
HostResult<LevelChangeRow> CheckedLevelChangeRow(LevelChangeRow row, const std::array<ColumnInteger, 9>& numbers);

// A messages row as read back: `row` with its id, texts and body, and the
// columns area and flags. Fails as CheckedLevelChangeRow does.
HostResult<MessageRow> CheckedMessageRow(MessageRow row, const std::array<ColumnInteger, 2>& numbers);

// Why a save was refused whose users row no longer holds what the run read.
std::string RowChangedReason(const CallerRow& asRead);

// The values of limits rows read with their positions, or what kept them
// from being read.
HostResult<std::vector<module_loader::LimitValues>> LimitValuesOf(
    const HostResult<std::vector<UserBase::PositionedLimit>>& rows);

// A users row for a whole-base read: the values, or the refusal a run of
// that caller would meet. Columns as for CheckedCallerRow.
void FillScannedCaller(std::string_view name, const std::array<ColumnInteger, 6>& numbers, ScannedCaller& caller);

// The range of the users or limits column `column` of `table`; nullopt for
// a key or a column of another table.
std::optional<FieldRange> RangeOfColumn(std::string_view table, std::string_view column);

}  // namespace tolvane::host::userbase
