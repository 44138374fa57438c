/*
 * Turns the configured host and TOLVANE's policy into findings, each an error or a warning with
 * its remedy; an empty list means nothing was found. CheckHost sends Synchronet to
 * CheckSynchronet, which looks only at files of the installation, and has any other kind opened by
 * OpenHostUserBase and asked through its own Check. CheckSynchronet parses ctrl/xtrn.ini into
 * ExternalProgram records, keeps those whose command runs tolvane and lets DoorFault judge each
 * one.
 */
#include "host/hostbase/host_check.h"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "host/base/ascii_text.h"
#include "host/hostbase/open_host_user_base.h"
#include "host/hostbase/synchronet_read_back.h"

namespace tolvane::host::hostbase {
namespace {

// Synchronet's numbers of a program's drop file type (xtrn.ini's type=).
enum SynchronetType : int {
    // A type without an entry here falls to DoorFault's default case and is reported, so
    // supporting another one takes an entry here and a case there.
    kTypeChainTxt = 2,   // "WWIV"
    kTypeDoorSys = 3,    // 52 lines
    kTypeRbbs = 4,       // DORINFOn.DEF with EXITINFO.BBS
    kTypeGap = 8,        // DOOR.SYS in 31 lines
    kTypeRbbs1 = 10,     // DORINFO1.DEF always
    kTypeDoor32Sys = 12,
};
// xtrn.ini's settings= bit for "Modify User Data".
constexpr std::uint64_t kModifyUserData = 1u << 3;

// A key missing from the section keeps its default: a program without a settings line counts as
// having Modify User Data off, and one without a type line has type 0, which no case of DoorFault
// accepts.
struct ExternalProgram {
    std::string code;  // the section's name after "prog:"
    std::string name;
    std::string command;
    int type = 0;
    std::uint64_t settings = 0;
};

std::vector<ExternalProgram> ReadExternalPrograms(std::ifstream& in) {
    std::vector<ExternalProgram> programs;
    bool inProgram = false;
    for (std::string line; std::getline(in, line);) {
        const std::string_view text = base::Trim(line, " \t\r");
        if (text.starts_with('[')) {
            // Every header sets this anew, so the keys of a following section of another sort
            // cannot overwrite the last program's.
            inProgram = text.starts_with("[prog:");
            // [prog:SECTION:CODE]
            const std::string_view name = text.substr(0, text.find(']'));
            // The text after the last colon is the code: [prog:MAIN:TOLV] and [prog:TOLV] both
            // give TOLV.
            if (inProgram) programs.push_back({std::string(name.substr(name.rfind(':') + 1)), "", "", 0, 0});
            continue;
        }
        const auto equals = text.find('=');
        // inProgram is true only after a push, so passing this line is what makes programs.back()
        // valid below. A line commented out as "; type=3" passes too, but its key "; type" matches
        // none of the names.
        if (!inProgram || equals == std::string_view::npos) continue;
        const std::string_view key = base::Trim(text.substr(0, equals));
        const std::string value(base::Trim(text.substr(equals + 1)));
        ExternalProgram& program = programs.back();
        if (key == "name") program.name = value;
        if (key == "cmd") program.command = value;
        // Text that does not start with a number gives 0.
        if (key == "type") program.type = std::atoi(value.c_str());
        // Base 0 takes the number as written, decimal or 0x hexadecimal: 8 and 0x8 both set the
        // Modify User Data bit.
        if (key == "settings") program.settings = std::strtoull(value.c_str(), nullptr, 0);
    }
    return programs;
}

// Finds the word anywhere in the command, in a folder name or an argument too, whatever its case.
// A script that starts tolvane under another name is not recognised, hence the mere warning when
// no program matches.
bool RunsTolvane(const ExternalProgram& program) {
    return base::LowerAsciiText(program.command).find("tolvane") != std::string::npos;
}

// The words must stand in the command exactly as given, letter case and single blank included.
bool Mentions(const ExternalProgram& program, std::string_view words) {
    return program.command.find(words) != std::string::npos;
}

// What is wrong with a door that runs tolvane, or nullopt.
std::optional<std::string> DoorFault(const ExternalProgram& program) {
    // Tested before the type because without this bit no write-back is read, whatever the drop
    // file. Only the first fault of a door is returned, so a second one shows up once the first is
    // cured.
    if ((program.settings & kModifyUserData) == 0)
        return std::string("its Modify User Data is off: Synchronet reads nothing back, and the caller is lowered "
                           "again at every call");
    switch (program.type) {
        case kTypeDoorSys:
        case kTypeGap:
            // Only an explicit contrary option is a fault; a command without --write-back passes
            // here.
            if (Mentions(program, "--write-back moduser"))
                return std::string("it is a DOOR.SYS door written back as MODUSER.DAT, which Synchronet does not "
                                   "read for it");
            return std::nullopt;
        case kTypeChainTxt:
        case kTypeDoor32Sys:
            if (Mentions(program, "--write-back door.sys"))
                return std::string("it writes DOOR.SYS back, but Synchronet reads MODUSER.DAT for its type");
            return std::nullopt;
        // Refused whatever the command says, as no write-back option would help these two types.
        case kTypeRbbs:
        case kTypeRbbs1:
            return std::string("Synchronet reads EXITINFO.BBS back for a DORINFOn.DEF door, which this door does "
                               "not write");
        default:
            return "its drop file type (" + std::to_string(program.type) + ") is none this door reads";
    }
}

}  // namespace

std::vector<HostFinding> CheckSynchronet(const std::filesystem::path& installation, const PolicyLevels& policy) {
    std::vector<HostFinding> findings;
    std::error_code error;
    const std::filesystem::path ctrl = installation / "ctrl";
    // The error_code overload makes a path that cannot be examined count as no folder instead of
    // throwing. The return below spares the user follow-up findings about files under a wrong
    // path.
    if (!std::filesystem::is_directory(ctrl, error)) {
        findings.push_back({true, installation.string(),
                            "no Synchronet installation there: it holds no ctrl folder",
                            "give host = synchronet:PATH with PATH the folder of Synchronet's ctrl and data"});
        return findings;
    }
    const std::filesystem::path users = installation / "data" / "user" / "user.tab";
    // access() asks with the real user id of the process, so the answer holds for whoever runs
    // check. The checks after it go on either way, since they do not need user.tab.
    if (::access(users.c_str(), R_OK) != 0)
        findings.push_back({true, users.string(), "Synchronet's user base cannot be read here",
                            "give host = synchronet:PATH with PATH the folder of Synchronet's ctrl and data"});
    const std::filesystem::path xtrn = ctrl / "xtrn.ini";
    std::ifstream in(xtrn);
    if (!in) {
        findings.push_back({false, xtrn.string(), "cannot be read, so the doors that run tolvane are not checked",
                            "let the user running check read it"});
    } else {
        bool found = false;
        for (const ExternalProgram& program : ReadExternalPrograms(in)) {
            if (!RunsTolvane(program)) continue;
            // Set before the fault is looked for: a faulty door still counts as found, and the
            // warning below stays for the case where no command names tolvane.
            found = true;
            if (const auto fault = DoorFault(program))
                findings.push_back({true, xtrn.string(),
                                    "the door " + program.code + " (" + program.name + ") runs tolvane, but " + *fault,
                                    "set the door in SCFG, External Programs: Modify User Data on, and a DOOR.SYS, "
                                    "CHAIN.TXT or DOOR32.SYS drop file with --host synchronet choosing the write-back"});
        }
        if (!found)
            findings.push_back({false, xtrn.string(),
                                "no external program's command runs tolvane (a script may), so none is checked",
                                "see by hand that the door's Modify User Data is on"});
    }
    // Runs even when xtrn.ini could not be read. The sysop level itself is refused as well as
    // those above it, and each such level gets a finding of its own.
    for (const std::uint16_t level : policy.written)
        if (level >= kSynchronetSysopLevel)
            findings.push_back({true, installation.string(),
                                "a run may write level " + std::to_string(level) +
                                    ", which Synchronet takes from no door (its sysop level is " +
                                    std::to_string(kSynchronetSysopLevel) + ")",
                                "keep TOLVANE's tiers below " + std::to_string(kSynchronetSysopLevel)});
    return findings;
}

std::vector<HostFinding> CheckHost(const ConfiguredHost& host, const PolicyLevels& policy) {
    if (host.choice.kind == HostKind::kSynchronet) return CheckSynchronet(host.choice.installation, policy);
    // A failed opening becomes a single finding whose remedy starts from what named the host, such
    // as "give --host the folder WWIV runs from".
    HostResult<std::unique_ptr<HostUserBase>> opened =
        OpenHostUserBase(host.choice.kind, host.choice.installation, host.settings);
    if (!opened)
        return {{true, host.choice.installation.string(), opened.Error().reason,
                 "give " + host.namedBy + " the folder " + std::string(PackageName(host.choice.kind)) + " runs from"}};
    // Opening can succeed and still yield a null pointer, which must not reach the call below;
    // there is then nothing to report.
    if (!*opened) return {};
    return (*opened)->Check(policy);
}

}  // namespace tolvane::host::hostbase
