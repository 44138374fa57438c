// Which BBS package a door runs under and where it is installed, as
// `--host KIND:PATH` or tolvane.conf's `host = KIND:PATH` names it, and the
// package's own lines of tolvane.conf.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/host_error.h"
#include "host/bbsdir/bbs_dir.h"

namespace tolvane::host::hostbase {

enum class HostKind {
    kWwiv,
    kSynchronet,
    kEnigma,
};

struct HostKindName {
    std::string_view kind;     // as KIND is written: "wwiv"
    HostKind value;
    std::string_view package;  // as lines name it: "WWIV"
};

inline constexpr HostKindName kHostKinds[] = {
    {"wwiv", HostKind::kWwiv, "WWIV"},
    {"synchronet", HostKind::kSynchronet, "Synchronet"},
    {"enigma", HostKind::kEnigma, "ENiGMA 1/2"},
};

struct HostChoice {
    HostKind kind = HostKind::kWwiv;
    std::filesystem::path installation;  // the folder the package's own tools run from, absolute
};

// A line of tolvane.conf that sets something of one package's adapter: its
// key KIND.NAME or KIND NAME ... (words with blanks), such as
// `enigma level 29 = group tolvane-29`.
struct HostSetting {
    std::string key;    // as written, KIND first
    std::string value;
    std::string place;  // "/srv/tolvane/tolvane.conf line 4", for the line that refuses it
};
using HostSettings = std::vector<HostSetting>;

// "wwiv", "synchronet", ...
std::string_view KindText(HostKind kind);
// "WWIV", "Synchronet", ...
std::string_view PackageName(HostKind kind);
// The kinds there are, as KIND is written: "wwiv or synchronet".
std::string KindList();
// The kind KIND names (letters without case), or nullptr.
const HostKindName* FindKind(std::string_view kind);

// `KIND:PATH` with PATH made absolute; fails with the kinds there are for
// an unknown KIND, and for a missing PATH.
HostResult<HostChoice> ParseHostChoice(std::string_view text);

// The settings whose KIND is `kind`; fails for one whose KIND is no kind
// there is.
HostResult<HostSettings> SettingsOf(HostKind kind, std::span<const HostSetting> settings);

// The host a door runs under, with its settings and where it was named.
struct ConfiguredHost {
    HostChoice choice;
    HostSettings settings;  // of its kind
    std::string namedBy;    // "--host", or "/srv/tolvane/tolvane.conf line 2"
};

// The host `option` (`--host`) names, else the `host` line of the BBS
// directory's tolvane.conf, with tolvane.conf's settings of its kind; nullopt
// when neither names one. Fails for a text that names no host, and for a
// setting of a kind there is not.
HostResult<std::optional<ConfiguredHost>> ChooseHost(const std::optional<std::string>& option,
                                                     const bbsdir::BbsLayout& layout);

}  // namespace tolvane::host::hostbase
