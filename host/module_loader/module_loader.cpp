/*
 * Finds the module file, opens it with dlopen and keeps its C entry points as typed function
 * pointers. Load sets the order: open, look up the entries, compare the sizes and version the
 * module states with this host's, and only then hand the object out, so Run and ResultText can
 * call their pointers without a null check. Entries a module may lack stay null or empty and are
 * tested where they are used. The object owns the dlopen handle, and the pointers it gives out are
 * good only while the module stays loaded.
 */
#include "host/module_loader/module_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <utility>

#include "host/base/host_error.h"

#ifndef TOLVANE_MODULE_RELATIVE_PATH
#error "TOLVANE_MODULE_RELATIVE_PATH must name the module relative to the program's directory"
#endif

namespace tolvane::host::module_loader {

HostResult<std::string> ThisProgramFile() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // An empty link without an error gets its own text, with 0 as the error number.
    if (error || self.empty()) return Failure{error.value(), error ? error.message() : "an empty link"};
    return self.string();
}

HostResult<std::string> DefaultModulePath() {
    const HostResult<std::string> self = ThisProgramFile();
    if (!self) return Failure{0, "cannot find the program's own directory; name the module with --module"};
    const std::filesystem::path dir = std::filesystem::path(*self).parent_path();
    // The path is tidied as text, without asking the disk: /opt/t/bin joined with ../lib/m.so
    // gives /opt/t/lib/m.so.
    return (dir / TOLVANE_MODULE_RELATIVE_PATH).lexically_normal().string();
}

HostResult<LoadedModule> LoadedModule::Load(const std::string& path) {
    // dlopen would wait for ever on a FIFO; only a regular file can be a module.
    struct stat status {};
    // A path that stat cannot reach goes on to dlopen, whose message then gives the reason.
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        return Failure{0, "cannot load the module " + path + ": not a regular file"};
    // dlopen takes a name without a '/' for a library to search the system's
    // library path for; the module is always a file, so name it as one.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_LOCAL keeps the module's symbols out of the program's namespace.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror gives its text once and then clears it, so it is read a single time into reason.
        const char* reason = ::dlerror();
        return Failure{0, "cannot load the module " + path + ": " + (reason ? reason : "unknown reason")};
    }
    // Unloaded again by its destructor when it cannot be used.
    LoadedModule module(path, handle);
    // FindEntries has to come first, because CheckInfo reads the info_ it sets.
    if (HostStatus found = module.FindEntries(); !found) return found.Error();
    if (HostStatus fits = module.CheckInfo(); !fits) return fits.Error();
    return module;
}

LoadedModule::LoadedModule(LoadedModule&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_), info_(other.info_), run_(other.run_),
      runAndReport_(other.runAndReport_), resultText_(other.resultText_), preview_(other.preview_),
      settingsPreview_(other.settingsPreview_), keepLoaded_(other.keepLoaded_) {
    // Both objects hold the same handle until here; clearing the source's keeps its destructor
    // from closing the module under the new owner.
    other.handle_ = nullptr;
}

LoadedModule::~LoadedModule() {
    if (handle_ != nullptr && !keepLoaded_) ::dlclose(handle_);
}

// Three entries are required and end the lookup when missing. The others go straight to dlsym,
// where null simply means the module does not offer them.
HostStatus LoadedModule::FindEntries() {
    const HostResult<void*> moduleInfo = Symbol("tolvane_module_info");
    if (!moduleInfo) return moduleInfo.Error();
    const HostResult<void*> run = Symbol("tolvane_run");
    if (!run) return run.Error();
    const HostResult<void*> resultText = Symbol("tolvane_result_text");
    if (!resultText) return resultText.Error();
    run_ = reinterpret_cast<TolvaneRunFn>(*run);
    resultText_ = reinterpret_cast<TolvaneResultTextFn>(*resultText);
    runAndReport_ = reinterpret_cast<TolvaneRunAndReportFn>(::dlsym(handle_, "tolvane_run_and_report"));
    preview_ = reinterpret_cast<TolvanePreviewFn>(::dlsym(handle_, "tolvane_preview"));
    FindSettingsPreview();
    // This runs module code for the first time through an entry point, once the required entries
    // are known to exist.
    info_ = reinterpret_cast<TolvaneModuleInfoFn>(*moduleInfo)();
    return Done{};
}

HostStatus LoadedModule::CheckInfo() {
    // The size is judged before the other fields, which can be read only if the module's structure
    // is at least as long as this host's.
    if (info_ == nullptr || info_->size < sizeof(TolvaneModuleInfo))
        return Failure{0, path_ + " gives no usable module information"};
    // Only a module that asks for more than this host has is refused; an equal or lower version
    // with an equal or smaller table passes.
    if (info_->services_version > TOLVANE_SERVICES_VERSION || info_->services_size > sizeof(TolvaneServices))
        return Failure{0, "the module " + path_ + " needs service table version " +
                              std::to_string(info_->services_version) + "; this host has version " +
                              std::to_string(TOLVANE_SERVICES_VERSION)};
    if (info_->host_data_size > sizeof(TolvaneHostData))
        return Failure{0, "the module " + path_ + " needs a host data block of " +
                              std::to_string(info_->host_data_size) + " bytes; this host has " +
                              std::to_string(sizeof(TolvaneHostData))};
    return Done{};
}

void LoadedModule::FindSettingsPreview() {
    SettingsPreviewEntries entries;
    entries.read = reinterpret_cast<TolvaneReadPreviewSettingsFn>(::dlsym(handle_, "tolvane_read_preview_settings"));
    entries.free = reinterpret_cast<TolvaneFreePreviewSettingsFn>(::dlsym(handle_, "tolvane_free_preview_settings"));
    entries.preview = reinterpret_cast<TolvanePreviewWithSettingsFn>(::dlsym(handle_, "tolvane_preview_with_settings"));
    if (entries.read != nullptr && entries.free != nullptr && entries.preview != nullptr) settingsPreview_ = entries;
}

// A null address counts as a missing entry. Calling dlerror before dlsym clears what an earlier
// failed lookup left, so the reason given belongs to this name.
HostResult<void*> LoadedModule::Symbol(const char* name) const {
    ::dlerror();
    void* symbol = ::dlsym(handle_, name);
    if (symbol == nullptr) {
        const char* reason = ::dlerror();
        return Failure{0, path_ + " is not a TOLVANE module: no entry point " + name +
                              (reason ? std::string(" (") + reason + ")" : std::string())};
    }
    return symbol;
}

int LoadedModule::Run(const TolvaneServices& services, TolvaneHostData& hostData, std::int16_t wordCount,
                      char** words, TolvaneRunReport& report) {
    // Without the reporting entry the plain one runs, and the caller's report keeps the values it
    // came with.
    if (runAndReport_ == nullptr) return run_(&services, &hostData, wordCount, words);
    // The module fills the report only on TOLVANE_OK; the caller's stays
    // as it was otherwise.
    TolvaneRunReport filled{};
    filled.size = sizeof filled;
    const int result = runAndReport_(&services, &hostData, wordCount, words, &filled);
    if (result == TOLVANE_OK) report = filled;
    return result;
}

std::string LoadedModule::ResultText(int result) const {
    // When the module has no text for a code, the number stands in: -3 gives "result -3". The text
    // is copied into the returned string.
    const char* text = resultText_(result);
    return text != nullptr ? text : "result " + std::to_string(result);
}

HostResult<TolvanePreviewFn> LoadedModule::PreviewEntry() const {
    if (preview_ == nullptr)
        return Failure{0, "the module " + path_ + " cannot preview a run: it has no entry point tolvane_preview"};
    return preview_;
}

}  // namespace tolvane::host::module_loader
