// The report of `tolvane audit`: one row per caller in a terminal table, CSV
// (RFC 4180) or JSON Lines, and the summary that ends it. Rows are written
// as they come; nothing but the counts is kept.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/host_error.h"
#include "tolvane/tolvane.h"

namespace tolvane::host::sysop_audit {

enum class Format { kTable, kCsv, kJson };
enum class Only { kAll, kChanges, kAtRisk };

// What the next run does, as the report names it.
enum class Outcome : std::uint8_t { kRaise, kLower, kKeep, kNoLimitRow, kZeroRatio, kNoSettings, kRefused };
inline constexpr std::size_t kOutcomeCount = 7;

// One caller's row. `refusal` is set for a row a run would refuse; the
// previews are then not used.
struct AuditedCaller {
    std::string_view name;
    std::optional<std::uint16_t> level;    // none when the row's level does not fit its field
    const std::string* refusal = nullptr;
    TolvanePreview next{};                 // under the policy evaluated
    std::optional<TolvanePreview> today;   // the policy in force, when a proposal is evaluated
};

Outcome OutcomeOf(const AuditedCaller& caller);
// True when the proposal gives the caller another outcome than today's:
// another kind, level or change of minutes.
bool ProposalChanges(const AuditedCaller& caller);
// The machine name of an outcome, as CSV and JSON give it: "raise", "lower" ...
const char* OutcomeName(Outcome outcome);
// The outcome under `preview` in words, as the table gives it.
std::string OutcomeText(const AuditedCaller& caller, const TolvanePreview& preview);

// Why the next run does what it does, in words: the ratios kept or exceeded
// for a change of level, as the module's preview gives them; the outcome's
// own words otherwise.
std::string ReasonText(const AuditedCaller& caller);

// A caller's figures as the table shows them (Kbytes as the caller's screen
// shows them); "-" where the outcome has none, empty where a figure is not due.
struct CallerCells {
    std::string level;
    std::string tier;
    std::string kbytes;         // "N left" or "N over"
    std::string kbToUpload;
    std::string files;          // "N left" or "N over"
    std::string filesToUpload;
};
CallerCells CellsOf(const AuditedCaller& caller);
// A caller's figure as a number, for ordering callers by it: the Kbytes and
// files left, or less than nothing by what is over; none for an outcome
// without figures or a figure that is not due.
enum class Figure { kTier, kKbytes, kKbToUpload, kFiles, kFilesToUpload };
std::optional<std::int64_t> FigureOf(const AuditedCaller& caller, Figure figure);

// Whether --only lets the row through; `nearPercent` is --near's figure.
bool Listed(const AuditedCaller& caller, Only only, std::uint32_t nearPercent);

// The callers per outcome, and how many the proposal changes and --only lists.
struct Tally {
    std::array<std::uint64_t, kOutcomeCount> perOutcome{};
    std::uint64_t callers = 0;
    std::uint64_t changedByProposal = 0;
    std::uint64_t listed = 0;

    void Count(const AuditedCaller& caller, bool listed);
};

// Text written in large blocks to a stream the report does not own.
// "cannot write the report" with the system's reason (e.g. "No space left on
// device"), for a write that failed with `error`.
Failure ReportWriteFailure(int error);

class ReportOutput {
public:
    explicit ReportOutput(std::FILE* stream) : stream_(stream) { buffer_.reserve(kBlock + 4096); }
    void Write(std::string_view text) {
        buffer_ += text;
        if (buffer_.size() >= kBlock) Flush();
    }
    std::string& Buffer() { return buffer_; }
    void FlushIfFull() {
        if (buffer_.size() >= kBlock) Flush();
    }
    // Throws HostError when the stream refuses the text.
    void Flush();

private:
    static constexpr std::size_t kBlock = 1 << 16;
    std::FILE* stream_;
    std::string buffer_;
};

struct ReportSetup {
    Format format = Format::kTable;
    bool withToday = false;         // a proposal is evaluated
    bool colour = false;            // table only
    std::int64_t nameColumns = 4;   // table only: the longest name
    Only only = Only::kAll;
    std::uint32_t nearPercent = 10;
};

class ReportWriter {
public:
    virtual ~ReportWriter() = default;
    virtual void WriteHeading() = 0;  // the column names, where the format has them
    virtual void WriteCaller(const AuditedCaller& caller) = 0;
};

// The writer for `setup.format`, writing into `output`.
std::unique_ptr<ReportWriter> MakeReportWriter(const ReportSetup& setup, ReportOutput& output);

// The summary lines, each ended by "\n".
std::string SummaryText(const Tally& tally, const ReportSetup& setup);

}  // namespace tolvane::host::sysop_audit
