/*
 * Turns a package kind into the object that reads and changes its users. Each case checks the
 * settings before it opens a user base, so a wrong configuration line is reported first. Failures
 * travel in the HostResult; a success that holds a null pointer means there is no user base to
 * consult.
 */
#include "host/hostbase/open_host_user_base.h"

#include "host/hostbase/enigma_level_map.h"
#include "host/hostbase/enigma_user_base.h"
#include "host/hostbase/wwiv_user_base.h"

namespace tolvane::host::hostbase {
namespace {

// A package that takes no settings refuses any, so that a slip is not
// silently ignored.
HostStatus RefuseSettings(HostKind kind, const HostSettings& settings) {
    if (settings.empty()) return Done{};
    return Failure{0, settings.front().place + ": " + settings.front().key + " is no setting of " +
                          std::string(PackageName(kind)) + "'s adapter, which takes none; remove the line"};
}

// The default markers with the `enigma level N = group NAME` lines applied.
HostResult<EnigmaLevelMap> EnigmaMapOf(const HostSettings& settings) {
    EnigmaLevelMap map = EnigmaLevelMap::Default();
    // Lines are applied in order over the defaults. The first one refused ends the work, with its
    // place put before the reason.
    for (const HostSetting& setting : settings)
        if (HostStatus read = ReadEnigmaLevelLine(map, setting.key, setting.value); !read)
            return Failure{0, setting.place + ": " + read.Error().reason};
    return map;
}

}  // namespace

HostResult<std::unique_ptr<HostUserBase>> OpenHostUserBase(HostKind kind, const std::filesystem::path& installation,
                                                           const HostSettings& settings) {
    switch (kind) {
        case HostKind::kWwiv: {
            if (HostStatus refused = RefuseSettings(kind, settings); !refused) return refused.Error();
            HostResult<std::unique_ptr<WwivUserBase>> opened = WwivUserBase::Open(installation);
            if (!opened) return opened.Error();
            return std::unique_ptr<HostUserBase>(std::move(*opened));
        }
        case HostKind::kSynchronet:
            if (HostStatus refused = RefuseSettings(kind, settings); !refused) return refused.Error();
            // A success holding null: callers must test the pointer as well as the result.
            return std::unique_ptr<HostUserBase>();
        case HostKind::kEnigma: {
            HostResult<EnigmaLevelMap> map = EnigmaMapOf(settings);
            if (!map) return map.Error();
            return OpenEnigmaUserBase(installation, *map);
        }
    }
    // A kind without a case above gets the same null success as Synchronet.
    return std::unique_ptr<HostUserBase>();
}

}  // namespace tolvane::host::hostbase
