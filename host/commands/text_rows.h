// The rows of a listing, as history and messages print them: a table for
// a terminal, or CSV.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::host::commands {

// A row of cells, each a text as the output shows it: escaped already, so
// that the table, CSV and JSON show the same bytes of a name the same way.
using TextRow = std::vector<std::string>;

// A text of the user base as a cell shows it.
std::string Shown(std::string_view text);

// What a column of a listing holds: CSV writes a figure (a negative one
// too) as it is, and a text so that a spreadsheet cannot take it for a
// formula.
enum class CellKind { kText, kFigure };

// The header and the rows, each line ended by CR LF (RFC 4180); `kinds`
// gives each column's, and a column beyond them holds text.
void PrintCsv(const TextRow& header, const std::vector<TextRow>& rows, const std::vector<CellKind>& kinds);

// Columns padded to their widest cell.
void PrintTable(const TextRow& header, const std::vector<TextRow>& rows);

}  // namespace tolvane::host::commands
