/*
 * Turns a proposed TOLVANE.INI or limits CSV into checked text or rows, or into a failure that
 * names the file and line of the first fault. The public readers load the file through
 * ReadWholeFile and pass its text to the checking functions in the unnamed namespace. Those stop
 * at a fault by throwing HostError from FailAt; CheckProposedIni and ParseLimits catch it and hand
 * it back as a HostResult, so a new check may call FailAt as long as it runs below one of these
 * two. INI text comes back unchanged, limits rows in the order of their positions.
 */
#include "host/sysop_audit/policy_files.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <charconv>
#include <map>
#include <optional>

#include "host/base/ascii_text.h"
#include "host/base/csv_records.h"
#include "host/base/host_error.h"
#include "host/base/regular_files.h"
#include "core/config/ini_keys.h"
#include "host/settings/settings_text.h"
#include "host/userbase/csv_header.h"
#include "host/userbase/user_base_tables.h"

namespace tolvane::host::sysop_audit {
namespace {

// A file's first fault ends its reading at once; the public readers return it.
[[noreturn]] void FailAt(const std::filesystem::path& path, std::size_t line, const std::string& what) {
    throw HostError(path.string() + ":" + std::to_string(line) + ": " + what);
}

// A whole decimal number with an optional sign, and nothing else.
std::optional<std::int64_t> WholeNumber(std::string_view text) {
    // std::from_chars takes a leading '-' but no '+', so the plus is dropped first. "+20" gives
    // 20; "" and "+" give nullopt, and so does "20x", where the reading stops before the end of
    // the text.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void CheckIniValue(const std::filesystem::path& path, std::size_t line, const IniKey& key,
                   std::string_view value) {
    // A text value has only a length to keep; the number checks below do not apply to it.
    if (!key.IsNumber()) {
        if (value.size() > key.KeptLength())
            FailAt(path, line, std::string(key.name) + " has " + std::to_string(value.size()) +
                                   " characters; a run keeps only " + std::to_string(key.KeptLength()));
        return;
    }
    const std::optional<std::int64_t> number = WholeNumber(value);
    if (!number) FailAt(path, line, std::string(key.name) + " is \"" + std::string(value) + "\", not a whole number");
    if (*number < key.low || *number > key.high)
        FailAt(path, line, std::string(key.name) + " is " + std::to_string(*number) + ", outside " +
                               std::to_string(key.low) + ".." + std::to_string(key.high));
    // The length counts the sign and leading zeros, so a number inside its range can still fail
    // here: were five characters kept, "+00012" would be cut to "+0001" and read as 1.
    if (value.size() > key.KeptLength())
        FailAt(path, line, std::string(key.name) + " is \"" + std::string(value) + "\"; a run reads only its first " +
                               std::to_string(key.KeptLength()) + " characters");
}

// --- CSV ---------------------------------------------------------------------

using base::CsvRecord;

std::vector<CsvRecord> ParseCsv(const std::filesystem::path& path, std::string_view text) {
    auto parsed = base::ParseCsv(text);
    if (const auto* fault = std::get_if<base::CsvFault>(&parsed)) FailAt(path, fault->line, fault->what);
    return std::get<std::vector<CsvRecord>>(std::move(parsed));
}

using userbase::kLimits;
constexpr std::size_t kLimitColumns = std::size(userbase::kLimitsColumns);

// For each column of the limits table, its place in the file's records, if
// any: the position may be left out.
std::vector<std::optional<std::size_t>> MapHeader(const std::filesystem::path& path, const CsvRecord& header) {
    userbase::HeaderColumns mapped = userbase::MapHeader(kLimits, header, userbase::KeyColumn::kOptional);
    if (!mapped.faults.empty()) {
        const userbase::HeaderFault& fault = mapped.faults.front();
        // Each case ends in FailAt, which does not return, so no case runs into the next; just the
        // first fault is told.
        switch (fault.kind) {
            case userbase::HeaderFault::Kind::kUnknown:
                FailAt(path, header.line,
                       "unknown column \"" + fault.name + "\" (the columns are " + userbase::ColumnList(kLimits) + ")");
            case userbase::HeaderFault::Kind::kTwice:
                FailAt(path, header.line, "the column " + fault.name + " is named twice");
            case userbase::HeaderFault::Kind::kMissing:
                FailAt(path, header.line, "no column " + fault.name);
        }
    }
    // A member of a local is not moved on return by itself, hence the std::move.
    return std::move(mapped.places);
}

std::string CheckedIni(const std::filesystem::path& path, std::string text) {
    // The first fault in file order is told: the settings below the first
    // line that sets nothing come after that fault.
    const std::vector<settings::StrayLine> stray = settings::ListStrayLines(text);
    // Keyed by the known key's name, not the text in the file, so two spellings that FindIniKey
    // takes for the same key count as a repeat.
    std::map<std::string, int> firstLine;
    for (const settings::SettingLine& setting : settings::ListSettingLines(text)) {
        const std::size_t line = static_cast<std::size_t>(setting.lineNumber);
        if (!stray.empty() && setting.lineNumber > stray.front().lineNumber) break;
        const IniKey* known = settings::FindIniKey(setting.key);
        if (known == nullptr)
            FailAt(path, line, "unknown key \"" + setting.key +
                                   "\" (the keys are SECURITY1-4, FILERATIO1-4, MSGAREA and TEARLINE)");
        const auto [first, added] = firstLine.emplace(known->name, setting.lineNumber);
        if (!added)
            FailAt(path, line, std::string(known->name) + " is set again; line " + std::to_string(first->second) +
                                   " sets it and a run takes that one");
        CheckIniValue(path, line, *known, setting.value);
    }
    if (!stray.empty())
        FailAt(path, static_cast<std::size_t>(stray.front().lineNumber),
               "\"" + std::string(base::Trim(stray.front().text)) + "\" is not KEY=VALUE");
    return text;
}

std::vector<module_loader::LimitValues> ParsedLimits(const std::filesystem::path& path, std::string text) {
    const std::vector<CsvRecord> records = ParseCsv(path, text);
    if (records.empty()) FailAt(path, 1, "no header line naming the columns");
    // places[c] belongs to column c of kLimits, whatever the order in the file; places[0] is the
    // position and may be empty.
    const auto places = MapHeader(path, records.front());

    std::vector<std::pair<std::int64_t, module_loader::LimitValues>> rows;
    std::map<std::int64_t, std::size_t> positionLine;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& record = records[r];
        // Checked before a field is fetched: the places index into the header's width, so a
        // shorter row would be read past its end.
        if (record.fields.size() != records.front().fields.size())
            FailAt(path, record.line, std::to_string(record.fields.size()) + " fields where the header names " +
                                          std::to_string(records.front().fields.size()));
        // Counts the rows already taken, so exactly kMaxLimitRows rows pass and the next one
        // fails.
        if (rows.size() == module_loader::kMaxLimitRows)
            FailAt(path, record.line, "more than " + std::to_string(module_loader::kMaxLimitRows) + " rows");
        std::array<std::int64_t, kLimitColumns> values{};
        // The record's number stands in as position when the file has no such column, which keeps
        // file order; a position column overwrites it in the loop.
        values[0] = static_cast<std::int64_t>(r);
        for (std::size_t c = 0; c < kLimitColumns; ++c) {
            if (!places[c]) continue;
            const userbase::Column& column = kLimits.columns[c];
            const std::string_view field = base::Trim(record.fields[*places[c]]);
            const std::optional<std::int64_t> value = WholeNumber(field);
            if (!value)
                FailAt(path, record.line, std::string(column.name) + " is \"" + std::string(field) + "\", not an integer");
            if (*value < column.range.low || *value > column.range.high)
                FailAt(path, record.line, std::string(column.name) + " is " + std::to_string(*value) + ", outside " +
                                              std::to_string(column.range.low) + ".." +
                                              std::to_string(column.range.high));
            values[c] = *value;
        }
        if (places[0]) {
            const auto [first, added] = positionLine.emplace(values[0], record.line);
            if (!added)
                FailAt(path, record.line, "position " + std::to_string(values[0]) + " is given again (first on line " +
                                              std::to_string(first->second) + ")");
        }
        module_loader::LimitValues limit;
        // The indexes follow the order of userbase::kLimitsColumns: position, level, time limit,
        // free Kbytes, ratio. The column ranges checked in the loop have to stay within these
        // types, or the casts would cut values silently.
        limit.level = static_cast<std::uint16_t>(values[1]);
        limit.timeLimit = static_cast<std::int16_t>(values[2]);
        limit.freeDownloadKb = static_cast<std::uint16_t>(values[3]);
        limit.ratioPercent = static_cast<std::uint8_t>(values[4]);
        rows.emplace_back(values[0], limit);
    }
    // Positions are unique by now, so they settle the order alone: rows at 30, 10 and 20 come out
    // as 10, 20, 30. The numbers themselves are dropped; a row's place in the result is what
    // remains.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<module_loader::LimitValues> limits;
    limits.reserve(rows.size());
    for (const auto& row : rows) limits.push_back(row.second);
    return limits;
}

}  // namespace

HostResult<std::string> ReadWholeFile(const std::filesystem::path& path) {
    std::error_code error;
    // Told apart first, with 0 as the system error, since no system call has failed.
    if (std::filesystem::is_directory(path, error))
        return Failure{0, "cannot read " + path.string() + ": it is a directory"};
    // A regular file only: a FIFO named here would hold the audit for ever.
    HostResult<std::string> read = base::ReadRegularFile(path.string(), base::kMaxBodyBytes);
    // systemError is passed on so that a caller can tell a missing file from an unreadable one;
    // the message leaves out the reason when the file does not exist.
    if (!read)
        return Failure{read.Error().systemError,
                       "cannot read " + path.string() +
                           (read.Error().systemError == ENOENT ? std::string() : ": " + read.Error().reason)};
    return read;
}

HostResult<std::string> ReadProposedIni(const std::filesystem::path& path) {
    HostResult<std::string> text = ReadWholeFile(path);
    if (!text) return text;
    return CheckProposedIni(path, std::move(*text));
}

HostResult<std::string> CheckProposedIni(const std::filesystem::path& path, std::string text) {
    try {
        return CheckedIni(path, std::move(text));
    } catch (const HostError& fault) {
        return fault.Error();
    }
}

HostResult<std::vector<module_loader::LimitValues>> ReadLimitsFile(const std::filesystem::path& path) {
    HostResult<std::string> text = ReadWholeFile(path);
    if (!text) return text.Error();
    return ParseLimits(path, std::move(*text));
}

HostResult<std::vector<module_loader::LimitValues>> ParseLimits(const std::filesystem::path& path, std::string text) {
    try {
        return ParsedLimits(path, std::move(text));
    } catch (const HostError& fault) {
        return fault.Error();
    }
}

}  // namespace tolvane::host::sysop_audit
