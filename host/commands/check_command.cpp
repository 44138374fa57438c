/*
 * Checks a BBS directory and its settings file with the help of the loaded module, prints what was
 * found as text or JSON, and turns the counts into an exit status. The returned callable runs
 * CheckBbs, which gathers one CheckReport and gives it to either PrintText or ReportAsJson. Both
 * take their severity words from SeverityWord and their totals from the report's own Count, so the
 * two formats agree with each other and with the status.
 */
#include "host/commands/check_command.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/base/shown_text.h"
#include "host/commands/json_output.h"
#include "host/module_loader/module_loader.h"
#include "host/sysop_check/bbs_check.h"

namespace tolvane::host::commands {
namespace {

// The defaults here are what a command line naming only DIR gets; `format` is held to its two
// words by the option's check, so CheckBbs need only compare it with "json".
struct CheckOptions {
    std::string dir;
    std::optional<std::string> iniPath;  // DIR/pex/TOLVANE.INI when unset
    std::string format = "text";         // text or json
    bool strict = false;                 // warnings fail the check too
};

const char* SeverityWord(sysop_check::Severity severity) {
    return severity == sysop_check::Severity::kError ? "error" : "warning";
}

void PrintText(const sysop_check::CheckReport& report) {
    for (const sysop_check::Finding& finding : report.findings) {
        std::cout << base::EscapeForTerminal(finding.file);
        if (finding.line) std::cout << ':' << *finding.line;
        std::cout << ": " << SeverityWord(finding.severity) << ": " << base::EscapeForTerminal(finding.problem) << "; "
                  << base::EscapeForTerminal(finding.remedy) << "\n";
    }
    for (const sysop_check::TierNote& note : report.tiers) std::cout << note.text << "\n";
    const int errors = report.Count(sysop_check::Severity::kError);
    const int warnings = report.Count(sysop_check::Severity::kWarning);
    if (errors == 0 && warnings == 0) std::cout << "no findings\n";
    else
        std::cout << errors << (errors == 1 ? " error, " : " errors, ") << warnings
                  << (warnings == 1 ? " warning\n" : " warnings\n");
}

nlohmann::json ReportAsJson(const sysop_check::CheckReport& report) {
    // Started as an explicit array so that a report without findings gives [] and not null, which
    // is what a default json value would be. `tiers` is started the same way.
    nlohmann::json findings = nlohmann::json::array();
    // Every finding has the same five keys; a missing line number becomes null instead of dropping
    // the key. The strings go in without the terminal escaping PrintText applies, so a program
    // reading them gets the original text.
    for (const sysop_check::Finding& finding : report.findings)
        findings.push_back({{"severity", SeverityWord(finding.severity)},
                            {"file", finding.file},
                            {"line", finding.line ? nlohmann::json(*finding.line) : nlohmann::json(nullptr)},
                            {"problem", finding.problem},
                            {"remedy", finding.remedy}});
    nlohmann::json tiers = nlohmann::json::array();
    for (const sysop_check::TierNote& note : report.tiers) tiers.push_back({{"tier", note.tier}, {"lowered", note.text}});
    return {{"findings", findings},
            {"tiers", tiers},
            {"errors", report.Count(sysop_check::Severity::kError)},
            {"warnings", report.Count(sysop_check::Severity::kWarning)}};
}

// 0 with no errors, 1 with errors (or warnings when strict).
int CheckBbs(const CheckOptions& options) {
    const bbsdir::BbsLayout layout = bbsdir::FindBbsDirectory(options.dir).OrThrow();
    const std::filesystem::path ini = options.iniPath ? std::filesystem::path(*options.iniPath)
                                                      : layout.IniFile();
    const module_loader::LoadedModule module =
        module_loader::LoadedModule::Load(module_loader::DefaultModulePath().OrThrow()).OrThrow();
    const sysop_check::CheckReport report = sysop_check::CheckBbsDirectory(layout, ini, module).OrThrow();
    if (options.format == "json") PrintJson(ReportAsJson(report));
    else PrintText(report);
    // Findings give a status of 1 through the return value, while a check that cannot be carried
    // out leaves earlier by an exception from OrThrow. --strict changes only this status, not what
    // is printed.
    const bool failed = report.Count(sysop_check::Severity::kError) > 0 ||
                        (options.strict && report.Count(sysop_check::Severity::kWarning) > 0);
    return failed ? 1 : 0;
}

Perform DeclareCheckOptions(CLI::App& command) {
    // Shared with the returned callable because the parser fills the fields only after this
    // function has ended.
    const auto options = std::make_shared<CheckOptions>();
    command.footer("Exit status: 0 with no errors, 1 with errors (or warnings with --strict), 2 for bad options.");
    command.add_option("DIR", options->dir, "The BBS directory.")->required();
    command.add_option("--ini", options->iniPath, "Check this file in place of DIR/pex/TOLVANE.INI.")->type_name("FILE");
    command.add_option("--format", options->format, "text or json")
        ->check(CLI::IsMember({"text", "json"}))
        ->capture_default_str();
    command.add_flag("--strict", options->strict, "Warnings count as errors for the exit status.");
    return [options](std::vector<std::string>) { return CheckBbs(*options); };
}

}  // namespace

const Command kCheckCommand{
    .name = "check",
    .description =
        "Find what a run would make of TOLVANE.INI, the limits, the callers and the templates; changes nothing.",
    .declareOptions = DeclareCheckOptions};

}  // namespace tolvane::host::commands
