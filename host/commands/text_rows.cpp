/*
 * Writes the rows of a listing to stdout, as CSV or as a table whose columns are aligned by the
 * width a terminal gives the text, not by its bytes. Cells must have been through Shown before
 * they come here, since the printing does no terminal escaping.
 */
#include "host/commands/text_rows.h"

#include <algorithm>
#include <iostream>

#include "host/base/csv_field.h"
#include "host/base/shown_text.h"

namespace tolvane::host::commands {

std::string Shown(std::string_view text) { return base::EscapeForTerminal(text); }

void PrintCsv(const TextRow& header, const std::vector<TextRow>& rows, const std::vector<CellKind>& kinds) {
    for (std::size_t i = 0; i < header.size(); ++i) std::cout << (i ? "," : "") << base::CsvField(header[i]);
    std::cout << "\r\n";
    for (const TextRow& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            const bool figure = i < kinds.size() && kinds[i] == CellKind::kFigure;
            std::cout << (i ? "," : "") << (figure ? base::CsvField(row[i]) : base::CsvText(row[i]));
        }
        std::cout << "\r\n";
    }
}

void PrintTable(const TextRow& header, const std::vector<TextRow>& rows) {
    std::vector<TextRow> shown{header};
    shown.insert(shown.end(), rows.begin(), rows.end());
    // There is one width for each header cell, so a row may be shorter than the header but must
    // not be longer.
    std::vector<std::size_t> widths(header.size(), 0);
    for (const TextRow& row : shown)
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], base::TerminalColumns(row[i]));
    for (const TextRow& row : shown) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // The last cell gets no padding. Where the widest cell takes 8 columns, a cell of 5 is
            // followed by 3 + 2 = 5 blanks.
            if (i + 1 < row.size()) line += std::string(widths[i] - base::TerminalColumns(row[i]) + 2, ' ');
        }
        std::cout << line << "\n";
    }
}

}  // namespace tolvane::host::commands
