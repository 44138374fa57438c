#include "host/commands/import_command.h"

#include <iostream>

#include "host/base/host_error.h"
#include "host/base/regular_files.h"
#include "host/base/shown_text.h"
#include "host/userbase/csv_import.h"
#include "host/userbase_open/command_user_base.h"

namespace tolvane::host::commands {
namespace {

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

}  // namespace

int ImportRows(const ImportOptions& options) {
    const std::string text = ReadImportFile(options.file);
    userbase_open::OpenedUserBase userBase = userbase_open::OpenUserBaseFor(
        options.dir, options.dryRun ? userbase::UserBase::Access::kReadOnly : userbase::UserBase::Access::kReadWrite);
    const userbase::Table& table = options.limits ? userbase::kLimits : userbase::kUsers;
    const userbase::ImportPlan plan =
        userbase::PlanImport(*userBase.base, options.file, text, table, options.update).OrThrow();
    if (!plan.faults.empty()) {
        for (const std::string& fault : plan.faults) std::cerr << "tolvane: " << base::EscapeForTerminal(fault) << "\n";
        std::cerr << "tolvane: nothing was imported: " << Counted(plan.faults.size(), "fault", "faults") << " in "
                  << base::ShownName(options.file) << "\n";
        return 1;
    }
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

}  // namespace tolvane::host::commands
