/*
 * Previews callers' next runs under one settings text and one limits table through the module's
 * entry points. The constructor indexes the settings and, if the module offers it, has it read
 * them ahead; Preview then puts one caller at a time into the shared records and calls the
 * matching entry. An absent TOLVANE.INI means a null lookup function, while an empty one still
 * gets an index.
 */
#include "host/sysop_audit/policy_preview.h"

#include "host/base/host_error.h"
#include "host/settings/settings_text.h"

namespace tolvane::host::sysop_audit {

// The module's own reading of the settings, given back when the policy ends.
struct PolicyPreview::ReadSettings {
    module_loader::LoadedModule::SettingsPreviewEntries entries;
    TolvanePreviewSettings* settings = nullptr;

    // Runs before the index is destroyed, because readSettings_ is declared after settings_.
    ~ReadSettings() { entries.free(settings); }
};

namespace {

[[noreturn]] void FailPreview(int result) {
    throw HostError("the module refused to preview a run (result " + std::to_string(result) + ")");
}

}  // namespace

PolicyPreview::PolicyPreview(TolvanePreviewFn preview,
                             const std::optional<module_loader::LoadedModule::SettingsPreviewEntries>& withSettings,
                             std::optional<std::string> iniText, std::vector<module_loader::LimitValues> limits,
                             module_loader::HostDirectories directories)
    : preview_(preview),
      settings_(iniText ? std::make_unique<settings::SettingsIndex>(*iniText) : nullptr),
      limits_(std::move(limits)),
      records_(module_loader::CallerValues{}, limits_, 1, std::move(directories)) {
    if (!withSettings) return;
    // Held before the read, so the settings are given back even when FailPreview throws.
    auto read = std::make_unique<ReadSettings>(ReadSettings{*withSettings});
    const int result = withSettings->read(settings_ ? &settings::SettingsIndex::Lookup : nullptr, settings_.get(), &read->settings);
    if (result != TOLVANE_OK) FailPreview(result);
    readSettings_ = std::move(read);
}

// Defined here, where ReadSettings and SettingsIndex are complete types, as unique_ptr's deleter
// needs.
PolicyPreview::~PolicyPreview() = default;

TolvanePreview PolicyPreview::Preview(const module_loader::CallerValues& caller, std::int16_t minutesLeft) {
    // One set of records serves each call, so two previews on one object must not overlap.
    records_.PutCaller(caller);
    TolvanePreview out{};
    out.size = sizeof out;
    const int result =
        readSettings_ ? readSettings_->entries.preview(&records_.Data(), minutesLeft, readSettings_->settings, &out)
                      : preview_(&records_.Data(), minutesLeft,
                                 settings_ ? &settings::SettingsIndex::Lookup : nullptr, settings_.get(), &out);
    if (result != TOLVANE_OK) FailPreview(result);
    return out;
}

}  // namespace tolvane::host::sysop_audit
