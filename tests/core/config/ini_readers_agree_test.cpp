// A run, `check` and `audit --ini` read TOLVANE.INI each in their own way:
// at every key's edges, check and the audit must say what a run does.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/base/host_error.h"
#include "host/commands/sample_bbs.h"
#include "host/module_loader/module_loader.h"
#include "core/config/ratio_settings.h"
#include "memory_host.h"
#include "host/settings/settings_text.h"
#include "host/sysop_audit/policy_files.h"
#include "host/sysop_check/bbs_check.h"
#include "host/sysop_check/ini_reading.h"
#include "test_records.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Each line sets one key, so that a finding's line names its key.
std::string IniSetting(const std::string& key, const std::string& value) { return key + " = " + value + "\n"; }

// The field a key lands in, found by the key's name alone.
std::int64_t FieldNamed(const RatioSettings& settings, const std::string& name) {
    // The key's last character is its index: "SECURITY3" gives '3' - '0' = 3. A name with neither
    // prefix falls through to MSGAREA, so a numeric key of another kind needs its own branch here,
    // or its value is compared with the wrong field.
    if (name.starts_with("SECURITY")) return settings.Security(name.back() - '0');
    if (name.starts_with("FILERATIO")) return settings.FileRatio(name.back() - '0');
    return settings.MSGAREA;
}

// A decimal integer with an optional sign and nothing else, as written.
// (Plain code, not std::regex, which GCC 12 warns about in the sanitizer
// build.)
std::optional<std::int64_t> PlainInteger(const std::string& text) {
    // A sign takes up one character, so "+1234" has its digits from index 1 and a count of 4.
    const std::size_t digits = text.starts_with('+') || text.starts_with('-') ? 1 : 0;
    const std::size_t count = text.size() - digits;
    // An empty text or a lone sign leaves a count of 0. The cap of 18 digits keeps std::stoll
    // below from throwing, as any 18-digit number fits in 64 bits.
    if (count == 0 || count > 18 || text.find_first_not_of("0123456789", digits) != std::string::npos)
        return std::nullopt;
    return std::stoll(text);
}

// A run's figure as check names it in an error: the number after "reads it
// as", "that is" or "its low 16 bits,".
std::optional<std::int64_t> RunFigureIn(const std::string& problem) {
    // A lead with no number after it is passed over and the next one tried. When the number ends
    // the text, `end` is npos and substr stops at the end by itself.
    for (const std::string lead : {"reads it as ", "that is ", "low 16 bits, "}) {
        const std::size_t at = problem.find(lead);
        if (at == std::string::npos) continue;
        const std::size_t start = at + lead.size();
        const std::size_t end = problem.find_first_not_of("-0123456789", start);
        if (end != start) return std::stoll(problem.substr(start, end - start));
    }
    return std::nullopt;
}

// Each helper puts the same INI text to one of the readers, so that a test can compare their
// answers.
class IniReadersAgreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's in place, so dir_ can be set only after it.
        std::string pattern = (fs::temp_directory_path() / "tolvane-ini-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ASSERT_TRUE(host::commands::CreateSampleBbs((dir_ / "bbs").string()));
        layout_ = host::bbsdir::FindBbsDirectory((dir_ / "bbs").string()).OrThrow();
        module_.emplace(host::module_loader::LoadedModule::Load(TOLVANE_MODULE_PATH).OrThrow());
    }
    void TearDown() override {
        // With an error code remove_all doesn't throw, so a failed clean-up can't fail a test.
        std::error_code error;
        fs::remove_all(dir_, error);
    }

    // Host and records are made anew on each call, so no value carries over from the one tried
    // before.
    RatioSettings RunReads(const std::string& ini) {
        testing::MemoryHost host;
        testing::TestRecords records{{"CALLER", 20, 0, 0, 0, 0}, {{20, 60, 100, 20}}};
        testing::PutIni(host, records, ini);
        return *LoadRatioSettings(host, records.Data());
    }

    fs::path WriteProposal(const std::string& ini) {
        const fs::path path = dir_ / "proposed.ini";
        // The stream is a temporary: it is closed, and its text written out, before the path is
        // returned to a reader. Each call replaces the last proposal.
        std::ofstream(path, std::ios::binary) << ini;
        return path;
    }

    // The audit's refusal of the proposal, or nullopt when it takes it.
    std::optional<std::string> AuditRefusal(const std::string& ini) {
        const host::HostResult<std::string> read = host::sysop_audit::ReadProposedIni(WriteProposal(ini));
        if (read) return std::nullopt;
        return read.Error().reason;
    }

    // What check finds on line 1 of the file.
    std::vector<host::sysop_check::Finding> CheckFindsOnLineOne(const std::string& ini) {
        const fs::path path = WriteProposal(ini);
        std::vector<host::sysop_check::Finding> found;
        const host::sysop_check::CheckReport report = host::sysop_check::CheckBbsDirectory(layout_, path, *module_).OrThrow();
        // The check covers the whole directory; the filter keeps what it says of the proposal's
        // single setting.
        for (const host::sysop_check::Finding& finding : report.findings)
            if (finding.file == path.string() && finding.line == 1) found.push_back(finding);
        return found;
    }

    fs::path dir_;
    host::bbsdir::BbsLayout layout_;
    std::optional<host::module_loader::LoadedModule> module_;
};

// What a run loads is the yardstick; no expected figures are written down here.
TEST_F(IniReadersAgreeTest, OnEveryNumericKeysEdges) {
    for (const IniKey& key : kIniKeys) {
        if (!key.IsNumber()) continue;
        const std::string name = key.name;
        // Both bounds and their outer neighbours come from the key itself. "00001" and "000001"
        // are one number in five and six characters, so a reader that goes by length shows up.
        std::vector<std::string> values = {
            std::to_string(key.low),      std::to_string(key.high),     std::to_string(key.low - 1),
            std::to_string(key.high + 1), "0",      "1",      "-1",     "9999",   "-9999",  "99999",
            "-32768",                     "32767",  "32768",  "65535",  "65536",  "123456", "00001",
            "000001",                     "+1234",  "+12345", "abc",    "12x",    "12 ;c",  "",
        };
        for (const std::string& written : values) {
            SCOPED_TRACE(name + " = \"" + written + "\"");
            const std::string ini = IniSetting(name, written);
            const RatioSettings run = RunReads(ini);

            const host::sysop_check::RunSettings checked = host::sysop_check::SettingsOf(host::sysop_check::ReadAsRun(ini));
            // All the fields are compared, not just the key's own, so a value that lands in the
            // wrong field is caught too.
            EXPECT_EQ(checked.levels, run.SECURITY);
            EXPECT_EQ(checked.fileRatios, run.FILERATIO);
            EXPECT_EQ(checked.messageArea, run.MSGAREA);

            const std::optional<std::int64_t> number = PlainInteger(written);
            // False for text such as "12x", whatever the run makes of it, and for a number the run
            // changes: 65536 loaded as 0, say.
            const bool runReadsIt = number && *number == FieldNamed(run, name);
            const std::optional<std::string> refusal = AuditRefusal(ini);
            EXPECT_EQ(!refusal, runReadsIt) << refusal.value_or("audit takes it");

            const std::vector<host::sysop_check::Finding> findings = CheckFindsOnLineOne(ini);
            bool error = false;
            for (const host::sysop_check::Finding& finding : findings) {
                if (finding.severity != host::sysop_check::Severity::kError) continue;
                error = true;
                const std::optional<std::int64_t> figure = RunFigureIn(finding.problem);
                // Fatal, because the next line dereferences the figure.
                ASSERT_TRUE(figure) << finding.problem;
                EXPECT_EQ(*figure, FieldNamed(run, name)) << finding.problem;
            }
            // A number the run reads as written may still draw a milder finding, but no error. For
            // other text a finding of any severity will do.
            if (number) EXPECT_EQ(error, !runReadsIt) << "a plain number is an error exactly when a run reads another";
            else EXPECT_FALSE(findings.empty()) << "check is silent on a value the audit refuses";
        }
    }
}

TEST_F(IniReadersAgreeTest, OnTheTearLinesLength) {
    const IniKey& key = *host::settings::FindIniKey("TEARLINE");
    // The lengths step by one around 59; which of them fit is taken from the run's trailer, not
    // stated here.
    for (const std::size_t length : {0u, 58u, 59u, 60u, 100u}) {
        SCOPED_TRACE("TEARLINE of " + std::to_string(length) + " characters");
        const std::string written(length, 't');
        const std::string ini = IniSetting(key.name, written);
        const std::string trailer = RunReads(ini).MessageTrailer;
        const std::string opening = "\r\n\r\n \xC4\xC4\xC4 ", closing = " \xC4\xC4\xC4";
        // Guards the unsigned subtraction below. The frame is 9 + 4 bytes, so a trailer of 71
        // bytes holds 58 of text.
        ASSERT_GE(trailer.size(), opening.size() + closing.size());
        const std::string kept = trailer.substr(opening.size(), trailer.size() - opening.size() - closing.size());
        const bool keepsItAll = kept == written;

        EXPECT_EQ(!AuditRefusal(ini), keepsItAll);
        const std::vector<host::sysop_check::Finding> findings = CheckFindsOnLineOne(ini);
        EXPECT_EQ(findings.empty(), keepsItAll);
        // The quotes on both sides make the finding name exactly the text the run keeps, not a
        // longer piece that contains it.
        for (const host::sysop_check::Finding& finding : findings)
            EXPECT_NE(finding.problem.find("\"" + kept + "\""), std::string::npos) << finding.problem;
    }
}

}  // namespace
}  // namespace tolvane
