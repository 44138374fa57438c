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

// The header and the rows, each line ended by CR LF (RFC 4180).
void PrintCsv(const TextRow& header, const std::vector<TextRow>& rows);

// Columns padded to their widest cell.
void PrintTable(const TextRow& header, const std::vector<TextRow>& rows);

}  // namespace tolvane::host::commands
