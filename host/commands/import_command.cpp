#include "host/commands/import_command.h"

#include <iostream>
#include <memory>
#include <string>

#include "host/base/host_error.h"
#include "host/base/regular_files.h"
#include "host/base/shown_text.h"
#include "host/userbase/csv_import.h"
#include "host/userbase_open/command_user_base.h"

namespace tolvane::host::commands {
namespace {

struct ImportOptions {
    std::string dir;
    std::string file;
    bool limits = false;  // limits rows, not callers
    bool update = false;  // write over stored rows of the same name or position
    bool dryRun = false;
    bool skipUnknownColumns = false;  // leave out a column the table lacks, e.g. an export's email
};

// Far above any board's callers, yet a bound: the file is read whole.
constexpr std::uint64_t kMaxImportBytes = 1024u * 1024u * 1024u;

std::string ReadImportFile(const std::string& file) {
    // A regular file only: a FIFO named here would hold the import for ever.
    HostResult<std::string> read = base::ReadRegularFile(file, kMaxImportBytes);
    if (!read)
        throw HostError("cannot read " + base::ShownName(file) + ": " + read.Error().reason);
    return std::move(*read);
}

std::string Counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Returns the exit status: 0 when imported (or, in a dry run, when it would
// be), 1 when a line of the file is faulty, each fault told on stderr and
// nothing written. Throws HostError when the file or the user base cannot
// be read or written.
int ImportRows(const ImportOptions& options) {
    const std::string text = ReadImportFile(options.file);
    userbase_open::OpenedUserBase userBase = userbase_open::OpenUserBaseFor(
        options.dir, options.dryRun ? userbase::UserBase::Access::kReadOnly : userbase::UserBase::Access::kReadWrite);
    const userbase::Table& table = options.limits ? userbase::kLimits : userbase::kUsers;
    const userbase::ImportPlan plan =
        userbase::PlanImport(*userBase.base, options.file, text, table, options.update, options.skipUnknownColumns)
            .OrThrow();
    if (!plan.faults.empty()) {
        for (const std::string& fault : plan.faults) std::cerr << "tolvane: " << base::EscapeForTerminal(fault) << "\n";
        std::cerr << "tolvane: nothing was imported: " << Counted(plan.faults.size(), "fault", "faults") << " in "
                  << base::ShownName(options.file) << "\n";
        return 1;
    }
    for (const std::string& column : plan.skippedColumns)
        std::cerr << "tolvane: " << base::ShownName(options.file) << ": the column \""
                  << base::EscapeForTerminal(column) << "\" was left out\n";
    const char* one = options.limits ? "limits row" : "caller";
    const char* many = options.limits ? "limits rows" : "callers";
    const std::string added = Counted(plan.Count(false), one, many);
    const std::string updated = std::to_string(plan.Count(true)) + " updated";
    const std::string shownFile = base::ShownName(options.file);
    const std::string shownBase = base::ShownName(userBase.name);
    if (options.dryRun) {
        std::cout << "Dry run, nothing was saved: importing " << shownFile << " into " << shownBase << " would add "
                  << added << " and update " << plan.Count(true) << (plan.rows.empty() ? ".\n" : ":\n");
        for (const userbase::ImportPlan::Row& row : plan.rows)
            std::cout << (row.stored ? "  update " : "  add    ") << base::EscapeForTerminal(row.key) << "  (line "
                      << row.line << ")\n";
        return 0;
    }
    userBase.base->ImportRows(plan.write, options.update).OrThrow();
    std::cout << "Imported " << shownFile << " into " << shownBase << ": " << added << " added, " << updated << ".\n";
    return 0;
}

Perform DeclareImportOptions(CLI::App& command) {
    const auto options = std::make_shared<ImportOptions>();
    command.footer(
        "The first line of FILE names the columns, in any order: name, security_level, num_downloads, "
        "kb_downloaded, num_uploads, kb_uploaded and minutes_left; with --limits position, level, time_limit, "
        "free_download_kb and ratio_percent. Every value is checked as a run checks it; a faulty line is named "
        "with what to do, and then nothing is imported (exit status 1).");
    command.add_option("DIR", options->dir, "The BBS directory.")->required();
    command.add_option("FILE", options->file, "The CSV file (RFC 4180, UTF-8).")->required()->type_name("FILE.csv");
    command.add_flag("--limits", options->limits, "Import limits rows in place of callers.");
    command.add_flag("--update", options->update,
                     "Write over a stored caller of the same name (or limits row of the same position) "
                     "instead of refusing the file.");
    command.add_flag("--dry-run", options->dryRun, "Check the file and say what would be imported; change nothing.");
    command.add_flag("--skip-unknown-columns", options->skipUnknownColumns,
                     "Leave out the columns that are none of the table's (an export's email, say) instead of "
                     "refusing the file; a misspelt column is still refused.");
    return [options](std::vector<std::string>) { return ImportRows(*options); };
}

}  // namespace

const Command kImportCommand{
    .name = "import",
    .description = "Add callers, or limits rows, from a CSV file whose first line names the columns.",
    .declareOptions = DeclareImportOptions};

}  // namespace tolvane::host::commands
