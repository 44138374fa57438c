#include "sysop_audit/policy_preview.h"

#include <string_view>

#include "base/host_error.h"
#include "settings/settings_text.h"

namespace tolvane::audit {

// TOLVANE.INI split into its keys once: a module that cannot read its
// settings ahead asks for the same few keys for every caller, and the text
// is not searched again for each.
struct PolicyPreview::Settings {
    settings::SettingsIndex index;

    static int Lookup(void* context, const char* key, char* buffer, std::uint16_t capacity) {
        const std::optional<std::string_view> value = static_cast<const Settings*>(context)->index.Find(key);
        if (!value) return 0;
        settings::PlaceValue(*value, buffer, capacity);
        return 1;
    }
};

// The module's own reading of the settings, given back when the policy ends.
struct PolicyPreview::ReadSettings {
    module_loader::LoadedModule::SettingsPreviewEntries entries;
    TolvanePreviewSettings* settings = nullptr;

    ~ReadSettings() { entries.free(settings); }
};

namespace {

[[noreturn]] void FailPreview(int result) {
    throw HostError("the module refused to preview a run (result " + std::to_string(result) + ")");
}

}  // namespace

PolicyPreview::PolicyPreview(TolvanePreviewFn preview,
                             const std::optional<module_loader::LoadedModule::SettingsPreviewEntries>& withSettings,
                             std::optional<std::string> iniText, std::vector<records::LimitValues> limits,
                             records::HostDirectories directories)
    : preview_(preview),
      settings_(iniText ? std::make_unique<Settings>(Settings{settings::SettingsIndex(*iniText)}) : nullptr),
      limits_(std::move(limits)),
      records_(records::CallerValues{}, limits_, 1, std::move(directories)) {
    if (!withSettings) return;
    auto read = std::make_unique<ReadSettings>(ReadSettings{*withSettings});
    const int result = withSettings->read(settings_ ? &Settings::Lookup : nullptr, settings_.get(), &read->settings);
    if (result != TOLVANE_OK) FailPreview(result);
    readSettings_ = std::move(read);
}

// Defined here because the unique_ptr members need complete types to delete, and the header only
// declares them.
PolicyPreview::~PolicyPreview() = default;

TolvanePreview PolicyPreview::Preview(const records::CallerValues& caller, std::int16_t minutesLeft) {
    records_.PutCaller(caller);
    TolvanePreview out{};
    out.size = sizeof out;
    const int result =
        readSettings_ ? readSettings_->entries.preview(&records_.Data(), minutesLeft, readSettings_->settings, &out)
                      : preview_(&records_.Data(), minutesLeft, settings_ ? &Settings::Lookup : nullptr,
                                 settings_.get(), &out);
    if (result != TOLVANE_OK) FailPreview(result);
    return out;
}

}  // namespace tolvane::audit
