/*
 * Decides which BBS package the door runs under and gathers that package's own lines of
 * tolvane.conf. ChooseHost reads the file, picks the naming text, has ParseHostChoice split it
 * into kind and folder, and has SettingsOf filter the remaining lines by that kind. The table
 * kHostKinds backs every lookup and message, so a new entry there is known to all of them.
 */
#include "host/hostbase/host_choice.h"

#include <utility>

#include "host/base/ascii_text.h"
#include "host/bbsdir/database_choice.h"

namespace tolvane::host::hostbase {
// The last entry is joined with " or ", those between with a comma: "wwiv, synchronet or enigma".
std::string KindList() {
    std::string list;
    const std::size_t count = std::size(kHostKinds);
    for (std::size_t i = 0; i < count; ++i)
        list += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + std::string(kHostKinds[i].kind);
    return list;
}

std::string_view KindText(HostKind kind) {
    for (const HostKindName& name : kHostKinds)
        if (name.value == kind) return name.kind;
    return "";
}

std::string_view PackageName(HostKind kind) {
    for (const HostKindName& name : kHostKinds)
        if (name.value == kind) return name.package;
    return "";
}

const HostKindName* FindKind(std::string_view kind) {
    for (const HostKindName& name : kHostKinds)
        if (base::EqualWithoutAsciiCase(name.kind, kind)) return &name;
    return nullptr;
}

HostResult<HostChoice> ParseHostChoice(std::string_view text) {
    // Only the first colon splits, so a path may hold further ones. Without a colon the whole text
    // is the kind: "enigma" alone is recognised and then refused for its missing folder.
    const auto colon = text.find(':');
    const std::string_view kind = base::Trim(text.substr(0, colon));
    const HostKindName* found = FindKind(kind);
    if (found == nullptr)
        return Failure::Usage("the host \"" + std::string(kind) + "\" is none this door knows; give KIND:PATH, KIND " +
                              KindList());
    const std::string_view path = colon == std::string_view::npos ? std::string_view() : base::Trim(text.substr(colon + 1));
    if (path.empty())
        return Failure::Usage("the host " + std::string(found->kind) + " is given without its folder; give " +
                              std::string(found->kind) + ":PATH, PATH the folder its own tools run from");
    std::error_code error;
    std::filesystem::path installation = std::filesystem::absolute(std::filesystem::path(path), error);
    if (error) installation = std::filesystem::path(path);
    // Normalising works on the text alone: /srv/bbs/../enigma becomes /srv/enigma with no look at
    // the disk, so the folder need not exist yet.
    return HostChoice{found->value, installation.lexically_normal()};
}

HostResult<HostSettings> SettingsOf(HostKind kind, std::span<const HostSetting> settings) {
    HostSettings own;
    for (const HostSetting& setting : settings) {
        // The kind ends at the first dot or blank: "enigma level 29" gives "enigma". A key with
        // neither is taken whole.
        const std::string_view prefix = std::string_view(setting.key).substr(0, setting.key.find_first_of(". "));
        const HostKindName* found = FindKind(prefix);
        // Refused whichever host is chosen, so a mistyped kind is reported instead of being
        // silently skipped.
        if (found == nullptr)
            return Failure{0, setting.place + ": " + setting.key + " is a setting of \"" + std::string(prefix) +
                                  "\", which is no host this door knows; the hosts are " + KindList()};
        if (found->value == kind) own.push_back(setting);
    }
    return own;
}

HostResult<std::optional<ConfiguredHost>> ChooseHost(const std::optional<std::string>& option,
                                                     const bbsdir::BbsLayout& layout) {
    HostResult<std::vector<bbsdir::ConfSetting>> conf = bbsdir::ReadConfSettings(layout);
    if (!conf) return conf.Error();
    const std::string file = layout.ConfFile().string();
    std::optional<std::pair<std::string, std::string>> named;  // the text, and what named it
    // Filled first, so that --host wins over the file; among several host lines the first one wins
    // for the same reason.
    if (option) named.emplace(*option, "--host");
    HostSettings settings;
    for (const bbsdir::ConfSetting& setting : *conf) {
        const std::string place = file + " line " + std::to_string(setting.line);
        if (setting.key == "host" && !named) named.emplace(setting.value, place);
        // Collected for all kinds, because a setting may stand above the host line that decides
        // which kind counts.
        if (setting.key != "host" && setting.key != "database" && !bbsdir::IsDoorKey(setting.key))
            settings.push_back({setting.key, setting.value, place});
    }
    // Without a host the collected settings are dropped unchecked.
    if (!named) return std::optional<ConfiguredHost>();
    HostResult<HostChoice> choice = ParseHostChoice(named->first);
    if (!choice) {
        Failure failure = choice.Error();
        // A fault in the file is reported with its line, while one in --host keeps the usage
        // failure as it came.
        if (named->second != "--host") failure = Failure{0, named->second + ": " + failure.reason};
        return failure;
    }
    HostResult<HostSettings> own = SettingsOf(choice->kind, settings);
    if (!own) return own.Error();
    return std::optional<ConfiguredHost>(ConfiguredHost{*choice, std::move(*own), named->second});
}

}  // namespace tolvane::host::hostbase
