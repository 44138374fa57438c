// Loads the TOLVANE module, a shared object, through its C entry points.
#pragma once

#include <string>

#include "tolvane/tolvane.h"

namespace tolvane::module_loader {

// The module beside the program: <dir of the program>/<relative path built in>.
std::string DefaultModulePath();

// A loaded module whose information has been checked against this host's
// table and record block. Unloads itself.
class LoadedModule {
public:
    // Opens `path` and looks up the entry points; throws HostError with a
    // one-line reason when the file cannot be loaded, lacks an entry point,
    // or needs a newer table or block than this host has.
    explicit LoadedModule(const std::string& path);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    const TolvaneModuleInfo& Info() const { return *info_; }
    const std::string& Path() const { return path_; }

    // tolvane_init; throws HostError with the module's reason on refusal.
    void Init(const TolvaneServices& services, TolvaneHostData& hostData);
    // tolvane_main: the run's result.
    int Main(std::int16_t wordCount, char** words);
    // tolvane_exit, once, after a successful Init.
    void Exit();
    // The module's text for a result of Init or Main.
    std::string ResultText(int result) const;

private:
    void* Symbol(const char* name);

    std::string path_;
    void* handle_ = nullptr;
    const TolvaneModuleInfo* info_ = nullptr;
    TolvaneInitFn init_ = nullptr;
    TolvaneMainFn main_ = nullptr;
    TolvaneExitFn exit_ = nullptr;
    TolvaneResultTextFn resultText_ = nullptr;
    bool initialised_ = false;
};

}  // namespace tolvane::module_loader
