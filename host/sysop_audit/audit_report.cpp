/*
 * Turns each audited caller's preview into a report row, as a table, CSV or JSON Lines, and the
 * final counts into a summary. MakeReportWriter picks the writer for the format, and the writers
 * append to one ReportOutput, whose Flush throws when the stream takes less than it was given.
 * OutcomeUnder settles first what a preview amounts to, and HasFigures then decides whether its
 * figures are shown, so the formats agree on both. The writers hold references to the setup and
 * the output, which must outlive them.
 */
#include "host/sysop_audit/audit_report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/base/cp437.h"
#include "host/base/csv_field.h"
#include "host/base/host_error.h"
#include "host/base/shown_text.h"

namespace tolvane::host::sysop_audit {
namespace {

using json = nlohmann::ordered_json;

Outcome PreviewedOutcome(const TolvanePreview& preview) {
    // The module has one outcome for a missing ratio, and its no_ratio field splits that in two
    // here, because the report counts and explains the two cases apart. An outcome not named in
    // the switch is reported as missing settings.
    switch (preview.outcome) {
        case TOLVANE_OUTCOME_RAISE: return Outcome::kRaise;
        case TOLVANE_OUTCOME_LOWER: return Outcome::kLower;
        case TOLVANE_OUTCOME_KEEP: return Outcome::kKeep;
        case TOLVANE_OUTCOME_NO_RATIO:
            return preview.no_ratio == TOLVANE_NO_RATIO_ZERO_PERCENT ? Outcome::kZeroRatio : Outcome::kNoLimitRow;
        default: return Outcome::kNoSettings;
    }
}

bool HasFigures(Outcome outcome) {
    // The other outcomes come with no ratio figures to show, so the writers, CellsOf and FigureOf
    // ask here before they use any.
    return outcome == Outcome::kRaise || outcome == Outcome::kLower || outcome == Outcome::kKeep;
}

// Kbyte figures as the caller's screen shows them: in TensMode the module
// counts tens of Kbytes and the screen adds a 0.
std::uint64_t Kbytes(const TolvanePreview& preview, std::uint32_t figure) {
    // The figure is widened before the multiplication: 4294967295 tens are 42949672950 Kbytes,
    // which 32 bits cannot hold.
    return preview.tens_mode ? std::uint64_t{figure} * 10 : figure;
}

// What the caller must upload to be within the ratio again. The screen's
// figures drop the remainder, and the Kbyte ratio counts an allowance equal
// to the charged download as exceeded: 400 Kbytes over at factor 5 need 81
// Kbytes, 2 files over at FILERATIO 5 need 1 file. A ratio that uploads
// cannot make up (a factor or FILERATIO of 0) keeps the module's figure.
std::uint64_t KbToUpload(const TolvanePreview& preview) {
    // This test also keeps the divisions below from dividing by 0.
    const std::uint32_t factor = preview.ratio_factor;
    if (factor == 0) return Kbytes(preview, preview.kb_to_upload);
    // The added 1 is there even when the division leaves no remainder, because reaching the
    // allowance exactly still counts as exceeded: 400 / 5 + 1 = 81.
    const std::uint64_t units = std::uint64_t{preview.kb_over / factor} + 1;
    // Past 1000 Kbytes uploaded the upload side counts in tens, and so does
    // the charged download.
    constexpr std::uint64_t kLastKbyteByKbyte = 1000;
    // The count in single Kbytes holds as long as the upload total stays at 1000 or below. In
    // TensMode the units are already tens, and Kbytes scales them.
    if (preview.tens_mode || preview.upload_units + units <= kLastKbyteByKbyte) return Kbytes(preview, units);
    // With a relative_download of 12000, a factor of 5 and 990 Kbytes uploaded, 12000 / 10 / 5 + 1
    // gives 241 tens, so the total must reach 2410 and 1420 are still to upload.
    const std::uint64_t tens = std::uint64_t{preview.relative_download / 10 / factor} + 1;
    // The total is at least 1001, since counting in tens starts only past 1000. That also keeps
    // the subtraction from wrapping while upload_units is 1000 or less.
    return std::max(tens * 10, kLastKbyteByKbyte + 1) - preview.upload_units;
}

std::uint32_t FilesToUpload(const TolvanePreview& preview) {
    const std::uint32_t ratio = preview.file_ratio;
    if (ratio == 0) return preview.files_to_upload;
    // Rounds up, with no extra file for an exact multiple: at a ratio of 5, 10 files over need 2
    // and 11 need 3. Testing the remainder avoids a sum that could overflow.
    return preview.files_over / ratio + (preview.files_over % ratio != 0 ? 1 : 0);
}

void AppendNumber(std::string& out, std::int64_t value) {
    // The longest 64-bit figure with its sign takes 20 characters, so to_chars cannot run out of
    // room. It writes no NUL, which is why the end pointer marks the length.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

std::string Number(std::int64_t value) {
    std::string text;
    AppendNumber(text, value);
    return text;
}

// The machine names of the outcome and its reason, for CSV and JSON.
const char* MachineName(Outcome outcome) {
    switch (outcome) {
        case Outcome::kRaise: return "raise";
        case Outcome::kLower: return "lower";
        case Outcome::kKeep: return "keep";
        // Both cases share one machine name, and a reader tells them apart by the reason that
        // ReasonOf gives.
        case Outcome::kNoLimitRow:
        case Outcome::kZeroRatio: return "no_ratio";
        case Outcome::kNoSettings: return "no_settings";
        case Outcome::kRefused: return "refused";
    }
    return "";
}

std::string_view ReasonOf(Outcome outcome, const AuditedCaller& caller) {
    if (outcome == Outcome::kNoLimitRow) return "no_limits_row";
    if (outcome == Outcome::kZeroRatio) return "ratio_0";
    // The refusal is present here because OutcomeUnder gives kRefused only when it is set. The
    // view points into the caller, so it must be used while the caller exists.
    if (outcome == Outcome::kRefused) return *caller.refusal;
    return {};
}

Outcome OutcomeUnder(const AuditedCaller& caller, const TolvanePreview& preview) {
    // A refusal comes before the preview, whose outcome is then not looked at.
    return caller.refusal ? Outcome::kRefused : PreviewedOutcome(preview);
}

// The outcome in words, for the table.
std::string OutcomeWords(const AuditedCaller& caller, const TolvanePreview& preview) {
    switch (OutcomeUnder(caller, preview)) {
        case Outcome::kRaise: return "raised to " + Number(preview.new_level);
        case Outcome::kLower:
            // Number writes a minus but no plus, so the plus is added by hand: a change of 15
            // reads "minutes +15" and one of -15 reads "minutes -15".
            return "lowered to " + Number(preview.new_level) +
                   (preview.adjusts_minutes ? ", minutes " + std::string(preview.minutes_change >= 0 ? "+" : "") +
                                                  Number(preview.minutes_change)
                                            : ", minutes kept");
        case Outcome::kKeep: return "kept";
        case Outcome::kNoLimitRow: return "no ratio: no limits row for level " + Number(caller.level.value_or(0));
        case Outcome::kZeroRatio: return "no ratio: ratio 0 at level " + Number(caller.level.value_or(0));
        case Outcome::kNoSettings: return "no TOLVANE.INI: the run ends";
        case Outcome::kRefused: return "cannot run: " + *caller.refusal;
    }
    return {};
}

void PadRight(std::string& out, std::string_view text, std::size_t width) {
    out += text;
    // Width is measured in terminal columns, not bytes, since a character beyond ASCII takes
    // several bytes. A text wider than its column is not cut; it pushes the rest of the row to the
    // right.
    for (std::size_t c = base::TerminalColumns(text); c < width; ++c) out += ' ';
}

void PadLeft(std::string& out, std::string_view text, std::size_t width) {
    for (std::size_t c = base::TerminalColumns(text); c < width; ++c) out += ' ';
    out += text;
}

const char* ColourOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::kRaise: return "\x1b[32m";
        case Outcome::kLower: return "\x1b[31m";
        // The empty string stands for no colour, and AppendOutcome then leaves out the reset code
        // as well.
        case Outcome::kKeep: return "";
        case Outcome::kNoLimitRow:
        case Outcome::kZeroRatio: return "\x1b[33m";
        case Outcome::kNoSettings:
        case Outcome::kRefused: return "\x1b[1;31m";
    }
    return "";
}

// --- Table ---------------------------------------------------------------------

constexpr std::size_t kLevelWidth = 5;
constexpr std::size_t kTierWidth = 4;
constexpr std::size_t kKbytesWidth = 16;   // "42949672950 left"
constexpr std::size_t kFilesWidth = 15;    // "4294967295 over"
// Holds the 11 digits of the largest Kbyte figure. The two upload columns add 1 and 4 to it, which
// makes them as wide as their headings, "Kb to upload" and "Files to upload".
constexpr std::size_t kUploadWidth = 11;
constexpr std::size_t kOutcomeWidth = 32;

// Lays out fixed columns two blanks apart, with names to the left and figures to the right. The
// heading and the rows repeat the same sequence of widths, so a column changed in one must be
// changed in the other.
class TableWriter final : public ReportWriter {
public:
    // The name column is at least 4 wide, the length of its own heading.
    TableWriter(const ReportSetup& setup, ReportOutput& output)
        : setup_(setup), output_(output),
          nameWidth_(static_cast<std::size_t>(std::max<std::int64_t>(setup.nameColumns, 4))) {}

    void WriteHeading() override {
        std::string& out = output_.Buffer();
        PadRight(out, "Name", nameWidth_);
        out += "  ";
        PadLeft(out, "Level", kLevelWidth);
        out += "  ";
        PadLeft(out, "Tier", kTierWidth);
        out += "  ";
        PadLeft(out, "Kbytes", kKbytesWidth);
        out += "  ";
        PadLeft(out, "Kb to upload", kUploadWidth + 1);
        out += "  ";
        PadLeft(out, "Files", kFilesWidth);
        out += "  ";
        PadLeft(out, "Files to upload", kUploadWidth + 4);
        out += "  ";
        // With two outcome columns the first is padded so that the second lines up. The last
        // column is left unpadded, which keeps blanks off the end of the line.
        if (setup_.withToday) {
            PadRight(out, "Next run (proposal)", kOutcomeWidth);
            out += "  Next run (today)";
        } else {
            out += "Next run";
        }
        out += "\n";
    }

    void WriteCaller(const AuditedCaller& caller) override {
        std::string& out = output_.Buffer();
        const CallerCells cells = CellsOf(caller);
        // The name is escaped before it is padded, so that the width counts what the terminal will
        // show.
        PadRight(out, base::EscapeForTerminal(caller.name), nameWidth_);
        out += "  ";
        PadLeft(out, cells.level, kLevelWidth);
        out += "  ";
        PadLeft(out, cells.tier, kTierWidth);
        out += "  ";
        PadLeft(out, cells.kbytes, kKbytesWidth);
        out += "  ";
        PadLeft(out, cells.kbToUpload, kUploadWidth + 1);
        out += "  ";
        PadLeft(out, cells.files, kFilesWidth);
        out += "  ";
        PadLeft(out, cells.filesToUpload, kUploadWidth + 4);
        out += "  ";
        AppendOutcome(out, caller, caller.next, setup_.withToday);
        if (setup_.withToday) {
            out += "  ";
            // Whoever sets withToday must also fill caller.today for each caller, as it is read
            // here without a test.
            AppendOutcome(out, caller, *caller.today, false);
        }
        out += "\n";
        // The check comes once a row, after the line end, instead of after each cell.
        output_.FlushIfFull();
    }

private:
    void AppendOutcome(std::string& out, const AuditedCaller& caller, const TolvanePreview& preview, bool pad) {
        const Outcome outcome = OutcomeUnder(caller, preview);
        const std::string text = base::EscapeForTerminal(OutcomeWords(caller, preview));
        const char* colour = setup_.colour ? ColourOf(outcome) : "";
        out += colour;
        out += text;
        // An empty colour string begins with its NUL, so this tests whether a colour was switched
        // on and has to be reset.
        if (*colour) out += "\x1b[0m";
        // The padding is worked out from the text alone, because the colour codes add bytes but
        // take up no columns.
        if (pad)
            for (std::size_t c = base::TerminalColumns(text); c < kOutcomeWidth; ++c) out += ' ';
    }

    const ReportSetup& setup_;
    ReportOutput& output_;
    std::size_t nameWidth_;
};

// --- CSV -------------------------------------------------------------------------

// A CSV row put together in a small buffer of its own and appended to the
// report at once: appending each comma and figure to the report's string on
// its own costs more than the row's preview. The buffer holds the most a
// row's fixed parts take, so that no comma or figure checks the room left;
// a text, of any length, sends the row so far on and goes straight after it.
class CsvRow {
public:
    explicit CsvRow(std::string& out) : out_(out) {}
    void Comma() { *end_++ = ','; }
    // Nothing here checks the room left in bytes_, so a new figure or flag in the row must also be
    // counted in kFixedBytes.
    void Number(std::int64_t value) { end_ = std::to_chars(end_, end_ + kNumberBytes, value).ptr; }
    // The fixed parts of a row: flags, outcome names and the line end.
    void Literal(std::string_view text) { end_ = std::copy(text.begin(), text.end(), end_); }
    // A field of outside text, escaped as every output escapes it, then
    // quoted when it needs it and kept from reading as a formula.
    void Text(std::string_view text) {
        // An empty text leaves its field empty, without quotes.
        if (text.empty()) return;
        // The text goes straight into the report, so the commas and figures still waiting in the
        // buffer must go ahead of it or they would land after it.
        if (end_ != bytes_.data()) Send();  // a row's first field, the name, has nothing before it
        // A text that needs no escaping skips the escaped copy.
        if (base::ShownAsItIs(text)) return base::AppendCsvText(out_, text);
        base::AppendCsvText(out_, base::EscapeForTerminal(text));
    }
    // Appends what is written so far to the report.
    void Send() {
        // There is no destructor that does this, so a row has to end with Send() or its last part
        // is lost.
        out_.append(bytes_.data(), static_cast<std::size_t>(end_ - bytes_.data()));
        end_ = bytes_.data();
    }

private:
    static constexpr std::size_t kNumberBytes = 20;  // "-9223372036854775808"
    // A row with today's outcome beside the proposal's: twelve figures, the
    // commas between nineteen fields, two outcome names, two flags, "\r\n".
    static constexpr std::size_t kFixedBytes = 12 * kNumberBytes + 18 + 2 * sizeof "no_settings" + 2 + 2;

    std::string& out_;
    // Left without initial values, since just the bytes before end_ are ever read.
    std::array<char, kFixedBytes> bytes_;
    char* end_ = bytes_.data();
};

class CsvWriter final : public ReportWriter {
public:
    CsvWriter(const ReportSetup& setup, ReportOutput& output) : setup_(setup), output_(output) {}

    void WriteHeading() override {
        // The names must match, in number and order, the fields that WriteRow puts out: fourteen,
        // and five more with today's outcome.
        output_.Write("name,level,tier,tens_mode,kb_left,kb_over,kb_to_upload,files_left,files_over,"
                      "files_to_upload,outcome,new_level,minutes_change,reason");
        if (setup_.withToday)
            output_.Write(",today_outcome,today_new_level,today_minutes_change,today_reason,changed");
        output_.Write("\r\n");
    }

    void WriteCaller(const AuditedCaller& caller) override {
        WriteRow(caller);
        output_.FlushIfFull();
    }

private:
    void WriteRow(const AuditedCaller& caller) {
        CsvRow row(output_.Buffer());
        row.Text(caller.name);
        row.Comma();
        // A caller without a level leaves the field empty, not 0.
        if (caller.level) row.Number(*caller.level);
        row.Comma();
        const TolvanePreview& next = caller.next;
        if (HasFigures(OutcomeUnder(caller, next))) {
            row.Number(next.caller_tier);
            // The literal holds the comma after the tier, the flag and the comma after the flag.
            row.Literal(next.tens_mode ? ",1," : ",0,");
            // Either kb_left is filled, or kb_over and kb_to_upload are. The commas are written in
            // both cases, so the columns stay in place, and the file figures below work the same
            // way.
            const bool kb = next.within_kb_ratio;
            if (kb) row.Number(static_cast<std::int64_t>(Kbytes(next, next.kb_left)));
            row.Comma();
            if (!kb) row.Number(static_cast<std::int64_t>(Kbytes(next, next.kb_over)));
            row.Comma();
            if (!kb) row.Number(static_cast<std::int64_t>(KbToUpload(next)));
            row.Comma();
            const bool files = next.within_file_ratio;
            if (files) row.Number(next.files_left);
            row.Comma();
            if (!files) row.Number(next.files_over);
            row.Comma();
            if (!files) row.Number(FilesToUpload(next));
        } else {
            // Seven commas stand between the eight empty fields from tier to files_to_upload, as
            // many as the other branch writes.
            row.Literal(",,,,,,,");
        }
        row.Comma();
        WriteOutcome(row, caller, next);
        if (setup_.withToday) {
            row.Comma();
            WriteOutcome(row, caller, *caller.today);
            // The flag brings its own leading comma, which ends today's reason field.
            row.Literal(ProposalChanges(caller) ? ",1" : ",0");
        }
        row.Literal("\r\n");
        row.Send();
    }

    static void WriteOutcome(CsvRow& row, const AuditedCaller& caller, const TolvanePreview& preview) {
        // Writes four fields with the three commas between them; the commas before and after are
        // the business of WriteRow. The level is filled for a raise or a lowering, the minutes for
        // a lowering that adjusts them.
        const Outcome outcome = OutcomeUnder(caller, preview);
        row.Literal(MachineName(outcome));
        row.Comma();
        if (outcome == Outcome::kRaise || outcome == Outcome::kLower) row.Number(preview.new_level);
        row.Comma();
        if (outcome == Outcome::kLower && preview.adjusts_minutes) row.Number(preview.minutes_change);
        row.Comma();
        row.Text(ReasonOf(outcome, caller));
    }

    const ReportSetup& setup_;
    ReportOutput& output_;
};

// --- JSON Lines --------------------------------------------------------------------

json OutcomeJson(const AuditedCaller& caller, const TolvanePreview& preview) {
    const Outcome outcome = OutcomeUnder(caller, preview);
    // All five keys are there from the start as null, so each object has the same keys in the same
    // order whatever the outcome.
    json object = {{"outcome", MachineName(outcome)}, {"new_level", nullptr}, {"minutes_change", nullptr},
                   {"message", nullptr}, {"reason", nullptr}};
    if (outcome == Outcome::kRaise || outcome == Outcome::kLower) object["new_level"] = preview.new_level;
    if (outcome == Outcome::kLower && preview.adjusts_minutes) object["minutes_change"] = preview.minutes_change;
    if (outcome == Outcome::kRaise) object["message"] = TOLVANE_RAISE_SUBJECT;
    if (outcome == Outcome::kLower) object["message"] = TOLVANE_LOWER_SUBJECT;
    if (const std::string_view reason = ReasonOf(outcome, caller); !reason.empty()) object["reason"] = reason;
    return object;
}

// The value is worked out before the call even when it is not defined, so KbToUpload and
// FilesToUpload also run for callers without figures and must cope with a factor or ratio of 0.
json JsonFigure(bool defined, std::uint64_t value) { return defined ? json(value) : json(nullptr); }

class JsonWriter final : public ReportWriter {
public:
    JsonWriter(const ReportSetup& setup, ReportOutput& output) : setup_(setup), output_(output) {}

    // Each JSON line names its own fields, so no heading is needed.
    void WriteHeading() override {}

    void WriteCaller(const AuditedCaller& caller) override {
        const TolvanePreview& next = caller.next;
        const bool figures = HasFigures(OutcomeUnder(caller, next));
        const bool kb = figures && next.within_kb_ratio;
        const bool kbOver = figures && !next.within_kb_ratio;
        const bool files = figures && next.within_file_ratio;
        const bool filesOver = figures && !next.within_file_ratio;
        json row = {
            {"name", base::EscapeForTerminal(caller.name)},
            {"level", caller.level ? json(*caller.level) : json(nullptr)},
            {"tier", figures ? json(next.caller_tier) : json(nullptr)},
            {"tens_mode", figures ? json(next.tens_mode != 0) : json(nullptr)},
            {"kb_left", JsonFigure(kb, Kbytes(next, next.kb_left))},
            {"kb_over", JsonFigure(kbOver, Kbytes(next, next.kb_over))},
            {"kb_to_upload", JsonFigure(kbOver, KbToUpload(next))},
            {"files_left", JsonFigure(files, next.files_left)},
            {"files_over", JsonFigure(filesOver, next.files_over)},
            {"files_to_upload", JsonFigure(filesOver, FilesToUpload(next))},
        };
        // Adds the outcome's keys to the row itself, while today's outcome goes into an object of
        // its own because its keys have the same names.
        row.update(OutcomeJson(caller, next));
        if (setup_.withToday) {
            row["today"] = OutcomeJson(caller, *caller.today);
            row["changed"] = ProposalChanges(caller);
        }
        // The indent of -1 keeps the object on one line, as JSON Lines needs. With the replace
        // handler, bytes that are not valid UTF-8 become U+FFFD, where the default handler would
        // throw and end the report.
        output_.Write(row.dump(-1, ' ', false, json::error_handler_t::replace));
        output_.Write("\n");
    }

private:
    const ReportSetup& setup_;
    ReportOutput& output_;
};

}  // namespace

Outcome OutcomeOf(const AuditedCaller& caller) { return OutcomeUnder(caller, caller.next); }

const char* OutcomeName(Outcome outcome) { return MachineName(outcome); }

std::string OutcomeText(const AuditedCaller& caller, const TolvanePreview& preview) {
    return OutcomeWords(caller, preview);
}

std::string ReasonText(const AuditedCaller& caller) {
    const TolvanePreview& next = caller.next;
    const Outcome outcome = OutcomeOf(caller);
    if (outcome == Outcome::kRaise) return "both ratios are kept at level " + Number(next.security_level);
    if (outcome == Outcome::kLower) {
        // A lowering needs just one exceeded ratio, so the case of both is handled first and the
        // next line can name the single one.
        if (!next.within_kb_ratio && !next.within_file_ratio) return "both the Kbyte and the file ratio are exceeded";
        return next.within_kb_ratio ? "the file ratio is exceeded" : "the Kbyte ratio is exceeded";
    }
    if (outcome == Outcome::kKeep)
        return next.within_kb_ratio && next.within_file_ratio
                   ? "both ratios are kept, and no tier raises level " + Number(next.security_level)
                   : "a ratio is exceeded, but no tier lowers level " + Number(next.security_level);
    // For the remaining outcomes the words already contain the reason.
    return OutcomeWords(caller, next);
}

CallerCells CellsOf(const AuditedCaller& caller) {
    CallerCells cells;
    cells.level = caller.level ? Number(*caller.level) : "-";
    const TolvanePreview& next = caller.next;
    if (!HasFigures(OutcomeUnder(caller, next))) {
        // A dash marks figures that do not exist. The two upload cells stay empty, as they also do
        // for a caller within the ratio.
        cells.tier = cells.kbytes = cells.files = "-";
        return cells;
    }
    cells.tier = Number(next.caller_tier);
    const bool kb = next.within_kb_ratio;
    // One cell serves both cases: "120 left" within the ratio, "400 over" beyond it.
    cells.kbytes = Number(static_cast<std::int64_t>(Kbytes(next, kb ? next.kb_left : next.kb_over))) +
                   (kb ? " left" : " over");
    if (!kb) cells.kbToUpload = Number(static_cast<std::int64_t>(KbToUpload(next)));
    const bool files = next.within_file_ratio;
    cells.files = Number(files ? next.files_left : next.files_over) + (files ? " left" : " over");
    if (!files) cells.filesToUpload = Number(FilesToUpload(next));
    return cells;
}

std::optional<std::int64_t> FigureOf(const AuditedCaller& caller, Figure figure) {
    const TolvanePreview& next = caller.next;
    if (!HasFigures(OutcomeUnder(caller, next))) return std::nullopt;
    const auto kbytes = [&](std::uint32_t value) { return static_cast<std::int64_t>(Kbytes(next, value)); };
    switch (figure) {
        case Figure::kTier: return next.caller_tier;
        // One signed scale covers both sides of the limit: 120 left is 120 and 400 over is -400,
        // so callers order from furthest over to most left.
        case Figure::kKbytes: return next.within_kb_ratio ? kbytes(next.kb_left) : -kbytes(next.kb_over);
        case Figure::kKbToUpload:
            return next.within_kb_ratio ? std::nullopt : std::optional(static_cast<std::int64_t>(KbToUpload(next)));
        case Figure::kFiles:
            // The figure is widened to a signed type before the minus, as negating an unsigned
            // 32-bit value would give a large positive number.
            return next.within_file_ratio ? std::int64_t{next.files_left} : -std::int64_t{next.files_over};
        case Figure::kFilesToUpload:
            // Within the ratio there is no figure at all, rather than 0.
            return next.within_file_ratio ? std::nullopt : std::optional(std::int64_t{FilesToUpload(next)});
    }
    return std::nullopt;
}

bool ProposalChanges(const AuditedCaller& caller) {
    // A refusal stops the caller under both settings alike, so the proposal cannot make a
    // difference.
    if (!caller.today || caller.refusal) return false;
    const TolvanePreview& a = caller.next;
    const TolvanePreview& b = *caller.today;
    // Comparing through PreviewedOutcome means that a move from a missing limits row to a ratio of
    // 0 counts as a change too.
    if (PreviewedOutcome(a) != PreviewedOutcome(b)) return true;
    // Outcomes other than a raise or a lowering set no new level, so nothing is left to compare.
    if (a.outcome != TOLVANE_OUTCOME_RAISE && a.outcome != TOLVANE_OUTCOME_LOWER) return false;
    // The minutes are compared when both previews adjust them; a change from -30 to -15 counts
    // even if the new level is the same.
    return a.new_level != b.new_level || a.adjusts_minutes != b.adjusts_minutes ||
           (a.adjusts_minutes && a.minutes_change != b.minutes_change);
}

bool Listed(const AuditedCaller& caller, Only only, std::uint32_t nearPercent) {
    const Outcome outcome = OutcomeOf(caller);
    switch (only) {
        case Only::kAll: return true;
        case Only::kChanges: return outcome == Outcome::kRaise || outcome == Outcome::kLower;
        case Only::kAtRisk: break;
    }
    const TolvanePreview& next = caller.next;
    // A kept level can also go with an exceeded ratio that no tier acts on. Such a caller is past
    // the limit, not near it, and is left out.
    if (outcome != Outcome::kKeep || !next.within_kb_ratio || !next.within_file_ratio) return false;
    // Within PERCENT of a limit: what is left is at most that share of it.
    const auto near = [&](std::uint32_t left, std::uint32_t limit) {
        // Multiplying across avoids a division that would round, and 64 bits hold the products. At
        // 5 percent of a limit of 1000, 50 left is near (5000 <= 5000) and 51 is not.
        return std::uint64_t{left} * 100 <= std::uint64_t{nearPercent} * limit;
    };
    // Being near one of the two limits is enough.
    return near(next.kb_left, next.download_allowance) || near(next.files_left, next.files_allowed);
}

void Tally::Count(const AuditedCaller& caller, bool isListed) {
    ++callers;
    // The outcome's value is the index, so perOutcome needs a place for each enumerator. Callers
    // that are not listed are counted here as well.
    ++perOutcome[static_cast<std::size_t>(OutcomeOf(caller))];
    if (ProposalChanges(caller)) ++changedByProposal;
    if (isListed) ++listed;
}

Failure ReportWriteFailure(int error) {
    // A short fwrite need not set errno, and a 0 would produce a message that names no error.
    if (error == 0) error = EIO;
    return Failure{error, "cannot write the report: " + std::string(std::strerror(error))};
}

void ReportOutput::Flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), stream_) != buffer_.size())
        throw HostError(ReportWriteFailure(errno));
    // Reached after a complete write or with nothing to write; when the write fails, the exception
    // leaves the buffer as it was.
    buffer_.clear();
}

std::unique_ptr<ReportWriter> MakeReportWriter(const ReportSetup& setup, ReportOutput& output) {
    switch (setup.format) {
        case Format::kTable: return std::make_unique<TableWriter>(setup, output);
        case Format::kCsv: return std::make_unique<CsvWriter>(setup, output);
        case Format::kJson: break;
    }
    // JSON is returned after the switch, so every path through the function gives a writer.
    return std::make_unique<JsonWriter>(setup, output);
}

std::string SummaryText(const Tally& tally, const ReportSetup& setup) {
    const auto count = [&](Outcome outcome) { return tally.perOutcome[static_cast<std::size_t>(outcome)]; };
    std::string text = fmt::format("summary: {} {}: {} raised, {} lowered, {} kept, {} without a ratio (no limits row), "
                                   "{} without a ratio (ratio 0)",
                                   tally.callers, tally.callers == 1 ? "caller" : "callers", count(Outcome::kRaise),
                                   count(Outcome::kLower), count(Outcome::kKeep), count(Outcome::kNoLimitRow),
                                   count(Outcome::kZeroRatio));
    // The first five counts are printed even at 0, while this one and the next appear only when
    // there is something to tell.
    if (count(Outcome::kNoSettings) != 0)
        text += fmt::format(", {} stopped by a missing TOLVANE.INI", count(Outcome::kNoSettings));
    if (count(Outcome::kRefused) != 0) text += fmt::format(", {} that cannot run", count(Outcome::kRefused));
    text += "\n";
    if (setup.withToday)
        text += fmt::format("summary: the proposal changes the outcome of {} {}\n", tally.changedByProposal,
                            tally.changedByProposal == 1 ? "caller" : "callers");
    // The listed count gets a line only when a filter was chosen, since without one all callers
    // are listed.
    if (setup.only == Only::kChanges)
        text += fmt::format("summary: {} listed, whose next run changes their level\n", tally.listed);
    if (setup.only == Only::kAtRisk)
        text += fmt::format("summary: {} listed, who keep their level within {} % of a limit\n", tally.listed,
                            setup.nearPercent);
    return text;
}

}  // namespace tolvane::host::sysop_audit
