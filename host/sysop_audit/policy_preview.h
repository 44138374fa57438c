// One ratio policy - a TOLVANE.INI and a limits table - and the module's
// preview of each caller's next run under it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/module_loader/lent_records.h"
#include "host/module_loader/module_loader.h"
#include "tolvane/tolvane.h"

namespace tolvane::host::settings {
class SettingsIndex;
}

namespace tolvane::host::sysop_audit {

class PolicyPreview {
public:
    // `iniText` is TOLVANE.INI's text, or nullopt when there is none;
    // `directories` are lent to the module as a run lends them. With
    // `withSettings`, the module reads the settings once, here, instead of
    // at every preview; throws HostError when it cannot.
    PolicyPreview(TolvanePreviewFn preview,
                  const std::optional<module_loader::LoadedModule::SettingsPreviewEntries>& withSettings,
                  std::optional<std::string> iniText, std::vector<module_loader::LimitValues> limits,
                  module_loader::HostDirectories directories);
    ~PolicyPreview();
    PolicyPreview(const PolicyPreview&) = delete;
    PolicyPreview& operator=(const PolicyPreview&) = delete;

    // What the next run does to `caller`, who has `minutesLeft` minutes
    // left. Throws HostError when the module refuses to preview.
    // REQUIRES: caller fits the user record, as HostRecords requires.
    TolvanePreview Preview(const module_loader::CallerValues& caller, std::int16_t minutesLeft);

private:
    struct ReadSettings;

    TolvanePreviewFn preview_;
    // TOLVANE.INI split into its keys once: a module that cannot read its
    // settings ahead asks for the same few keys for every caller, and the
    // text is not searched again for each. Null when there is no TOLVANE.INI.
    std::unique_ptr<settings::SettingsIndex> settings_;
    std::unique_ptr<ReadSettings> readSettings_;
    std::vector<module_loader::LimitValues> limits_;
    module_loader::HostRecords records_;
};

}  // namespace tolvane::host::sysop_audit
