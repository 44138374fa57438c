/*
 * Scans the callers of a BBS directory's user base, opened read-only, has an auditor work out each
 * one's outcome with the loaded module, and writes the chosen rows as a table, CSV or JSON Lines
 * along with a summary. DeclareAuditOptions binds the command line to an AuditOptions and hands
 * back the callable that starts RunAudit, which makes the checks that need no database first and
 * then handles one caller at a time. ReportTarget owns the stream under the report writer; its
 * Complete has to come last, since only then does a spooled or --output report reach its
 * destination.
 */
#include "host/commands/audit_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "host/base/host_error.h"
#include "host/bbsdir/bbs_dir.h"
#include "host/bbsdir/output_target.h"
#include "host/commands/choice_option.h"
#include "host/module_loader/module_loader.h"
#include "host/sysop_audit/audit_report.h"
#include "host/sysop_audit/policy_files.h"
#include "host/sysop_audit/caller_audit.h"
#include "host/terminal/colour_wanted.h"
#include "host/userbase_open/command_user_base.h"

namespace tolvane::host::commands {
namespace {

namespace fs = std::filesystem;

struct AuditOptions {
    std::string dir;
    std::optional<std::string> iniPath;     // a proposed TOLVANE.INI
    std::optional<std::string> limitsPath;  // a proposed limits table (CSV)
    sysop_audit::Only only = sysop_audit::Only::kAll;
    std::uint32_t nearPercent = 10;
    sysop_audit::Format format = sysop_audit::Format::kTable;
    std::optional<std::string> outputPath;  // stdout when unset
    std::optional<std::string> modulePath;  // the module beside the program when unset
};

// The bar appears only above this count, so 10000 callers show none and 10001 do. It also keeps
// zero out of Progress, whose ShowDone divides by the total.
constexpr std::int64_t kProgressFrom = 10000;

// A stream that can hold the reader up - a pipe, a terminal, a socket - is
// written only after bbs.db has been read, so that a slow reader of the
// report never keeps bbs.db's read lock, and with it a node's save, waiting.
bool MayStall(std::FILE* stream) {
    struct stat info {};
    // A stream that cannot be examined is taken as one that may stall; the cost is only a
    // temporary file.
    if (::fstat(::fileno(stream), &info) != 0) return true;
    if (S_ISREG(info.st_mode)) return false;
    // Among character devices only a terminal counts as slow, so /dev/null is written directly,
    // while pipes and sockets are spooled.
    return !S_ISCHR(info.st_mode) || ::isatty(::fileno(stream));
}

// Where the report goes: --output's file, written beside it and renamed into
// place once whole, or stdout, through a temporary file when stdout may stall.
class ReportTarget {
public:
    explicit ReportTarget(const std::optional<std::string>& outputPath) {
        if (outputPath) {
            final_ = fs::absolute(*outputPath);
            // The temporary name differs from the final one only by its suffix, so both are in one
            // folder and the rename in Complete does not cross file systems. mkstemp overwrites
            // the X's in place, leaving the real name in temporary_ for Discard and Complete.
            temporary_ = final_.string() + ".XXXXXX";
            const int fd = ::mkstemp(temporary_.data());
            if (fd < 0) throw HostError("cannot write " + *outputPath);
            stream_ = ::fdopen(fd, "wb");
            if (stream_ == nullptr) {
                ::close(fd);
                // The destructor does not run for an object whose constructor throws, so the file
                // mkstemp made has to be removed here.
                Discard();
                throw HostError("cannot write " + *outputPath);
            }
            return;
        }
        if (MayStall(stdout)) {
            stream_ = std::tmpfile();
            if (stream_ == nullptr) throw HostError("cannot make a temporary file for the report");
            spooled_ = true;
            return;
        }
        stream_ = stdout;
    }
    // Without a finished Complete this drops the partial report: temporary_ still names the file
    // and Discard removes it, leaving any earlier file under the final name as it was. stdout is
    // not this object's to close.
    ~ReportTarget() {
        if (stream_ != nullptr && stream_ != stdout) std::fclose(stream_);
        Discard();
    }
    ReportTarget(const ReportTarget&) = delete;
    ReportTarget& operator=(const ReportTarget&) = delete;

    std::FILE* Stream() const { return stream_; }

    // Puts the whole report in place; throws HostError when it cannot.
    void Complete() {
        // Flushing first brings write errors to light before anything is copied or renamed. A
        // report written straight to stdout is finished after this step.
        if (std::fflush(stream_) != 0) throw HostError(sysop_audit::ReportWriteFailure(errno));
        if (spooled_) CopySpoolToStdout();
        if (final_.empty()) return;
        // The file is closed before the rename because fclose can still report a failed write.
        // stream_ is cleared whatever the result, so that the destructor does not close it a
        // second time.
        const bool closed = std::fclose(stream_) == 0;
        stream_ = nullptr;
        if (!closed) throw HostError(sysop_audit::ReportWriteFailure(errno));
        std::error_code error;
        fs::rename(temporary_, final_, error);
        if (error) throw HostError("cannot write " + final_.string() + ": " + error.message());
        // Once renamed, the temporary name is no longer this object's to remove; clearing it turns
        // the destructor's Discard into a no-op.
        temporary_.clear();
    }

private:
    void CopySpoolToStdout() {
        std::rewind(stream_);
        char block[1 << 16];
        // A read of zero bytes means either the end or an error, so ferror is asked after the loop
        // to tell a whole copy from one cut short.
        for (std::size_t got; (got = std::fread(block, 1, sizeof block, stream_)) > 0;)
            if (std::fwrite(block, 1, got, stdout) != got) throw HostError(sysop_audit::ReportWriteFailure(errno));
        if (std::ferror(stream_) || std::fflush(stdout) != 0) throw HostError(sysop_audit::ReportWriteFailure(errno));
    }
    void Discard() {
        if (temporary_.empty()) return;
        std::error_code ignored;
        fs::remove(temporary_, ignored);
        temporary_.clear();
    }

    std::FILE* stream_ = nullptr;
    bool spooled_ = false;
    fs::path final_;
    std::string temporary_;
};

// A bar on stderr, for a terminal watching a long audit.
class Progress {
public:
    explicit Progress(std::int64_t total) : total_(total) {}
    void ShowDone(std::uint64_t done) {
        // Whole percent, rounded down: 12345 of 20000 gives 61, drawn as 61 / 4 = 15 filled cells
        // and 10 dots out of 25. The terminal is written to only when this number changes, not for
        // each caller.
        const int percent = static_cast<int>(done * 100 / static_cast<std::uint64_t>(total_));
        if (percent == shown_) return;
        shown_ = percent;
        const int filled = percent / 4;
        std::cerr << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
                  << std::string(static_cast<std::size_t>(25 - filled), '.') << "] " << percent << " % of "
                  << total_ << " callers" << std::flush;
    }
    void Clear() {
        if (shown_ >= 0) std::cerr << "\r\x1b[K" << std::flush;
    }

private:
    std::int64_t total_;
    // -1 means nothing drawn yet: the first call draws even at 0 percent, and Clear leaves the
    // line alone if no bar was shown.
    int shown_ = -1;
};

// Writes the report; returns the exit status or throws HostError.
int RunAudit(const AuditOptions& options) {
    const bbsdir::BbsLayout layout = bbsdir::FindBbsDirectory(options.dir).OrThrow();
    // The report replaces its file whole: never one of the BBS directory's.
    if (options.outputPath)
        if (const HostStatus checked = bbsdir::CheckOutputTarget(*options.outputPath, layout, 0, "--output"); !checked)
            throw HostError(Failure::Usage(checked.Error().reason));
    // A proposal with a fault is refused before bbs.db is opened.
    sysop_audit::Proposal proposal;
    if (options.iniPath) proposal.ini = sysop_audit::ReadProposedIni(*options.iniPath).OrThrow();
    if (options.limitsPath) proposal.limits = sysop_audit::ReadLimitsFile(*options.limitsPath).OrThrow();
    const bool withProposal = proposal.Any();
    // Read even when --ini proposes another file, because the rows then show the outcome under the
    // policy in force as well.
    const std::optional<std::string> currentIni = sysop_audit::ReadIniIfPresent(layout.IniFile()).OrThrow();

    const module_loader::LoadedModule module =
        module_loader::LoadedModule::Load(options.modulePath.value_or(module_loader::DefaultModulePath().OrThrow()))
            .OrThrow();
    // Called only for its failure: a module that cannot give its preview entry stops the audit
    // before the user base is opened.
    module.PreviewEntry().OrThrow();

    const std::unique_ptr<userbase::UserBase> database =
        userbase_open::OpenUserBaseFor(layout, userbase::UserBase::Access::kReadOnly, &userbase_open::SayUserBaseWaits)
            .base;
    const std::unique_ptr<userbase::CallerScan> scan = database->ScanCallers().OrThrow();
    const module_loader::HostDirectories directories{bbsdir::DirectoryText(layout.PexDir()),
                                               bbsdir::DirectoryText(layout.SystemDir()),
                                               bbsdir::DirectoryText(layout.MsgTmpDir())};
    sysop_audit::CallerAuditor auditor(module, currentIni, database->LoadLimits().OrThrow(), directories, proposal);

    // Made only once the module, user base and auditor are ready, so a failure in any of them
    // creates no temporary file.
    ReportTarget target(options.outputPath);
    sysop_audit::ReportSetup setup;
    setup.format = options.format;
    setup.withToday = withProposal;
    setup.only = options.only;
    setup.nearPercent = options.nearPercent;
    // Asks about stdout itself rather than target.Stream(), because a report for a terminal goes
    // through a temporary file first and that stream would not look like a terminal.
    setup.colour = options.format == sysop_audit::Format::kTable && !options.outputPath && ::isatty(STDOUT_FILENO) &&
                   terminal::ColourWanted();
    // The table's name column must be sized before the first row is written, while rows arrive one
    // by one, so the longest name is asked for in advance. The other formats skip that query.
    if (options.format == sysop_audit::Format::kTable) setup.nameColumns = scan->LongestName().OrThrow();
    sysop_audit::ReportOutput output(target.Stream());
    const std::unique_ptr<sysop_audit::ReportWriter> writer = sysop_audit::MakeReportWriter(setup, output);

    std::optional<Progress> progress;
    if (::isatty(STDERR_FILENO))
        if (const std::int64_t total = scan->CountCallers().OrThrow(); total > kProgressFrom) progress.emplace(total);

    writer->WriteHeading();
    sysop_audit::Tally tally;
    userbase::ScannedCaller row;
    // Each caller is tallied whether listed or not, so --only narrows the rows without hiding
    // callers from the tally. Next refills the same row, and a failed read throws, leaving
    // --output's file unreplaced.
    while (scan->Next(row).OrThrow()) {
        const sysop_audit::AuditedCaller caller = auditor.Audit(row);
        const bool listed = sysop_audit::Listed(caller, setup.only, setup.nearPercent);
        tally.Count(caller, listed);
        if (listed) writer->WriteCaller(caller);
        if (progress) progress->ShowDone(tally.callers);
    }
    // Finish comes before Complete, so a spooled report is copied to stdout only after the scan
    // has ended, and a scan that fails at its end replaces no file.
    scan->Finish().OrThrow();
    if (progress) progress->Clear();

    const std::string summary = sysop_audit::SummaryText(tally, setup);
    if (options.format == sysop_audit::Format::kTable) output.Write(summary);
    output.Flush();
    target.Complete();
    // CSV and JSON Lines stay free of prose for the programs that parse them, so their summary
    // goes to stderr, and only after the report is in place.
    if (options.format != sysop_audit::Format::kTable) std::cerr << summary;
    return 0;
}

// The parser writes into the options after this function has returned, so they live on the heap,
// shared with the returned callable. Binding to a local would leave the parser with dangling
// references.
Perform DeclareAuditOptions(CLI::App& command) {
    const auto options = std::make_shared<AuditOptions>();
    command.footer("With --ini or --limits each row also shows the outcome under the policy in force, and the "
                   "summary counts the callers whose outcome the proposal changes.");
    command.add_option("DIR", options->dir, "The BBS directory.")->required();
    command.add_option("--ini", options->iniPath, "Evaluate this TOLVANE.INI in place of DIR's.")->type_name("FILE");
    command.add_option("--limits", options->limitsPath,
                       "Evaluate this limits table: CSV with the columns level, time_limit, free_download_kb, "
                       "ratio_percent and optionally position.")
        ->type_name("FILE");
    AddChoiceOption(command, "--only", options->only,
                    Choices<sysop_audit::Only>{{"all", sysop_audit::Only::kAll},
                                               {"changes", sysop_audit::Only::kChanges},
                                               {"at-risk", sysop_audit::Only::kAtRisk}},
                    "all, changes (callers whose next run changes their level) or at-risk (callers "
                    "who keep their level within --near percent of a limit).");
    command.add_option("--near", options->nearPercent, "The share of a limit that counts as near, 0 to 100.")
        ->type_name("PERCENT")
        ->check(CLI::Range(0, 100))
        ->capture_default_str();
    AddChoiceOption(command, "--format", options->format,
                    Choices<sysop_audit::Format>{{"table", sysop_audit::Format::kTable},
                                                 {"csv", sysop_audit::Format::kCsv},
                                                 {"json", sysop_audit::Format::kJson}},
                    "table (aligned for a terminal), csv (RFC 4180, with a header) or json (JSON Lines).");
    command.add_option("--output", options->outputPath, "Write the report to FILE in place of stdout (- for stdout).")
        ->type_name("FILE");
    command.add_option("--module", options->modulePath,
                       "The module to preview with (default: the one installed beside tolvane).")
        ->type_name("PATH");
    return [options](std::vector<std::string>) {
        // "-" is turned into an unset path before RunAudit, so that neither the output check nor
        // ReportTarget takes it for a file called "-".
        if (options->outputPath == "-") options->outputPath.reset();
        return RunAudit(*options);
    };
}

}  // namespace

// A const at namespace scope is private to its source file by default; the extern declaration in
// the included header is what lets other files link to this one.
const Command kAuditCommand{
    .name = "audit",
    .description = "Show every caller's standing and what the next run would do, running nobody.",
    .declareOptions = DeclareAuditOptions};

}  // namespace tolvane::host::commands
