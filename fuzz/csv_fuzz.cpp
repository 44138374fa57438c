// The CSV reader of `tolvane import` and the limits tables. Records written
// field by field as the host writes its CSV read back to the same fields on
// the lines they start on; any text reads as records or as a fault on one
// of its lines, and records read from it, written and read again, stay the
// same records.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/base/csv_field.h"
#include "host/base/csv_records.h"

namespace {

using tolvane::host::base::CsvFault;
using tolvane::host::base::CsvRecord;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

void Check(bool holds) {
    if (!holds) std::abort();
}

// A record of one empty field is written as an empty line, which a reader
// skips as blank: CSV has no way to write it.
bool Writable(const std::vector<std::string>& fields) { return !(fields.size() == 1 && fields[0].empty()); }

struct Written {
    std::string text;
    std::vector<CsvRecord> records;  // the writable records, each with the line it starts on
};

std::size_t LineOf(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < offset; ++i) line += text[i] == '\n';
    return line;
}

Written Write(const std::vector<std::vector<std::string>>& records, bool byteOrderMark, const std::string& lineEnd,
              bool finalLineEnd) {
    Written written;
    // A first field that begins with the mark would lose it to the reader.
    const bool markFirst = !records.empty() && !records[0].empty() && records[0][0].starts_with(kByteOrderMark);
    if (byteOrderMark || markFirst) written.text += kByteOrderMark;
    for (std::size_t r = 0; r < records.size(); ++r) {
        if (r > 0) written.text += lineEnd;
        const std::size_t start = written.text.size();
        for (std::size_t f = 0; f < records[r].size(); ++f) {
            if (f > 0) written.text += ',';
            tolvane::host::base::AppendCsvField(written.text, records[r][f]);
        }
        if (Writable(records[r])) written.records.push_back({LineOf(written.text, start), records[r]});
    }
    if (finalLineEnd && !records.empty()) written.text += lineEnd;
    return written;
}

bool SameRecords(const std::vector<CsvRecord>& read, const std::vector<CsvRecord>& expected, bool lines) {
    if (read.size() != expected.size()) return false;
    for (std::size_t i = 0; i < read.size(); ++i)
        if (read[i].fields != expected[i].fields || (lines && read[i].line != expected[i].line)) return false;
    return true;
}

void CheckRoundTrip(FuzzedDataProvider& input) {
    std::vector<std::vector<std::string>> records(input.ConsumeIntegralInRange(0, 6));
    for (auto& fields : records) {
        fields.resize(input.ConsumeIntegralInRange(1, 5));
        for (std::string& field : fields) field = input.ConsumeRandomLengthString(24);
    }
    const bool byteOrderMark = input.ConsumeBool();
    const std::string lineEnd = input.ConsumeBool() ? "\r\n" : "\n";
    const Written written = Write(records, byteOrderMark, lineEnd, input.ConsumeBool());
    const auto read = tolvane::host::base::ParseCsv(written.text);
    Check(std::holds_alternative<std::vector<CsvRecord>>(read));
    Check(SameRecords(std::get<std::vector<CsvRecord>>(read), written.records, true));
}

void CheckAnyText(std::string_view text) {
    const auto read = tolvane::host::base::ParseCsv(text);
    const std::size_t lines = LineOf(text, text.size());
    if (const auto* fault = std::get_if<CsvFault>(&read)) {
        Check(fault->line >= 1 && fault->line <= lines && !fault->what.empty());
        return;
    }
    const auto& records = std::get<std::vector<CsvRecord>>(read);
    std::size_t previous = 0;
    std::vector<std::vector<std::string>> fields;
    for (const CsvRecord& record : records) {
        Check(record.line > previous && record.line <= lines && !record.fields.empty());
        previous = record.line;
        fields.push_back(record.fields);
    }
    const Written again = Write(fields, false, "\n", true);
    const auto reread = tolvane::host::base::ParseCsv(again.text);
    Check(std::holds_alternative<std::vector<CsvRecord>>(reread));
    Check(SameRecords(std::get<std::vector<CsvRecord>>(reread), again.records, false));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool()) {
        CheckRoundTrip(input);
    } else {
        CheckAnyText(input.ConsumeRemainingBytesAsString());
    }
    return 0;
}
