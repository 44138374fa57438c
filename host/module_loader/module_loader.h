// Loads the TOLVANE module, a shared object, through its C entry points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/base/host_error.h"
#include "tolvane/tolvane.h"

namespace tolvane::host::module_loader {

// The running program's own file, links resolved (/proc/self/exe).
HostResult<std::string> ThisProgramFile();

// The module beside the program: <dir of the program>/<relative path built in>.
HostResult<std::string> DefaultModulePath();

// A loaded module whose information has been checked against this host's
// table and record block. Unloads itself.
class LoadedModule {
public:
    // Opens `path` and looks up the entry points; fails with a one-line
    // reason when the file cannot be loaded, lacks an entry point, or needs a
    // newer table or block than this host has.
    static HostResult<LoadedModule> Load(const std::string& path);
    ~LoadedModule();
    LoadedModule(LoadedModule&& other) noexcept;
    LoadedModule& operator=(LoadedModule&&) = delete;

    const TolvaneModuleInfo& Info() const { return *info_; }
    const std::string& Path() const { return path_; }

    // One run on this table and block; its TolvaneResult. With a module that
    // reports its runs (tolvane_run_and_report), `report` receives what the
    // run did when the result is TOLVANE_OK; otherwise it is left as it is.
    int Run(const TolvaneServices& services, TolvaneHostData& hostData, std::int16_t wordCount,
            char** words, TolvaneRunReport& report);
    // Whether Run fills its report: modules before tolvane_run_and_report do not.
    bool ReportsRuns() const { return runAndReport_ != nullptr; }
    // The module's text for a result of Run.
    std::string ResultText(int result) const;

    // tolvane_preview, which modules before it do not export; fails naming
    // the module when it has none.
    HostResult<TolvanePreviewFn> PreviewEntry() const;
    // The same, or null when the module has none.
    TolvanePreviewFn PreviewEntryIfAny() const { return preview_; }

    // The entries that preview many callers under settings read once, which
    // modules before them do not export; all three or none.
    struct SettingsPreviewEntries {
        TolvaneReadPreviewSettingsFn read = nullptr;
        TolvaneFreePreviewSettingsFn free = nullptr;
        TolvanePreviewWithSettingsFn preview = nullptr;
    };
    std::optional<SettingsPreviewEntries> SettingsPreview() const { return settingsPreview_; }

    // Leaves the module loaded when this is destroyed, for a process that
    // ends soon after: its exit unmaps the module with everything else, at
    // no cost of its own, where an unload would unmap it piece by piece.
    void KeepLoadedUntilExit() { keepLoaded_ = true; }

private:
    LoadedModule(std::string path, void* handle) : path_(std::move(path)), handle_(handle) {}
    HostResult<void*> Symbol(const char* name) const;
    HostStatus FindEntries();
    HostStatus CheckInfo();
    void FindSettingsPreview();

    std::string path_;
    void* handle_ = nullptr;
    const TolvaneModuleInfo* info_ = nullptr;
    TolvaneRunFn run_ = nullptr;
    TolvaneRunAndReportFn runAndReport_ = nullptr;
    TolvaneResultTextFn resultText_ = nullptr;
    TolvanePreviewFn preview_ = nullptr;
    std::optional<SettingsPreviewEntries> settingsPreview_;
    bool keepLoaded_ = false;
};

}  // namespace tolvane::host::module_loader
