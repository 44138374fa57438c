#include "host/commands/check_command.h"

#include <iostream>

#include <nlohmann/json.hpp>

#include "host/base/shown_text.h"
#include "host/commands/json_output.h"
#include "host/sysop_check/bbs_check.h"

namespace tolvane::commands {
namespace {

const char* SeverityWord(check::Severity severity) {
    return severity == check::Severity::kError ? "error" : "warning";
}

void PrintText(const check::CheckReport& report) {
    for (const check::Finding& finding : report.findings) {
        std::cout << text::EscapeForTerminal(finding.file);
        if (finding.line) std::cout << ':' << *finding.line;
        std::cout << ": " << SeverityWord(finding.severity) << ": " << text::EscapeForTerminal(finding.problem) << "; "
                  << text::EscapeForTerminal(finding.remedy) << "\n";
    }
    for (const check::TierNote& note : report.tiers) std::cout << note.text << "\n";
    const int errors = report.Count(check::Severity::kError);
    const int warnings = report.Count(check::Severity::kWarning);
    if (errors == 0 && warnings == 0) std::cout << "no findings\n";
    else
        std::cout << errors << (errors == 1 ? " error, " : " errors, ") << warnings
                  << (warnings == 1 ? " warning\n" : " warnings\n");
}

nlohmann::json ReportAsJson(const check::CheckReport& report) {
    nlohmann::json findings = nlohmann::json::array();
    for (const check::Finding& finding : report.findings)
        findings.push_back({{"severity", SeverityWord(finding.severity)},
                            {"file", finding.file},
                            {"line", finding.line ? nlohmann::json(*finding.line) : nlohmann::json(nullptr)},
                            {"problem", finding.problem},
                            {"remedy", finding.remedy}});
    nlohmann::json tiers = nlohmann::json::array();
    for (const check::TierNote& note : report.tiers) tiers.push_back({{"tier", note.tier}, {"lowered", note.text}});
    return {{"findings", findings},
            {"tiers", tiers},
            {"errors", report.Count(check::Severity::kError)},
            {"warnings", report.Count(check::Severity::kWarning)}};
}

}  // namespace

int CheckBbs(const CheckOptions& options) {
    const bbs::BbsLayout layout = bbs::FindBbsDirectory(options.dir).OrThrow();
    const std::filesystem::path ini = options.iniPath ? std::filesystem::path(*options.iniPath)
                                                      : layout.IniFile();
    const check::CheckReport report = check::CheckBbsDirectory(layout, ini).OrThrow();
    if (options.format == "json") PrintJson(ReportAsJson(report));
    else PrintText(report);
    const bool failed = report.Count(check::Severity::kError) > 0 ||
                        (options.strict && report.Count(check::Severity::kWarning) > 0);
    return failed ? 1 : 0;
}

}  // namespace tolvane::commands
