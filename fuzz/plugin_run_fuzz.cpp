// The run of `tolvane run` between loading the module and saving: the built
// tolvane.so, called through its C table by the bundled host's own session,
// records and files, on a BBS directory whose settings, templates and caller
// come from the input. Whatever they are, the module returns 0, the host
// meets no fault of its own, the module gives back every stream, descriptor
// and block, and a run posts at most one message, with one host action, and
// only when it changed the caller's level.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/bbsdir/bbs_dir.h"
#include "host/module_loader/lent_records.h"
#include "host/module_loader/module_loader.h"
#include "host/session/host_files.h"
#include "host/session/host_session.h"
#include "host/session/trace.h"
#include "host/terminal/screen.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvane;

void Check(bool holds) {
    if (!holds) std::abort();
}

struct Fixture {
    host::bbsdir::BbsLayout layout;
    std::unique_ptr<host::module_loader::LoadedModule> module;
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void WriteOrRemove(const fs::path& path, bool present, const std::string& bytes) {
    std::error_code error;
    fs::remove(path, error);
    if (!present) return;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // In memory where the system offers it: each input writes a few files.
    std::error_code error;
    const fs::path temporary = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (temporary / "tolvane-fuzz-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr);
    Fixture& fixture = Shared();
    fixture.layout = host::bbsdir::LayoutOf(pattern);
    for (const fs::path& folder : {fixture.layout.PexDir(), fixture.layout.SystemDir(),
                                   fixture.layout.MsgTmpDir() / "1", fixture.layout.LogsDir()})
        fs::create_directories(folder);
    fixture.module =
        std::make_unique<host::module_loader::LoadedModule>(host::module_loader::LoadedModule::Load(TOLVANE_MODULE_PATH).OrThrow());
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(Shared().layout.root, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    Fixture& fixture = Shared();
    const host::bbsdir::BbsLayout& layout = fixture.layout;

    host::module_loader::CallerValues caller;
    caller.name = input.ConsumeRandomLengthString(host::module_loader::kMaxNameBytes);
    caller.name = caller.name.substr(0, caller.name.find('\0'));
    caller.securityLevel = input.ConsumeIntegral<std::uint16_t>();
    caller.numDownloads = input.ConsumeIntegral<std::uint32_t>();
    caller.kbDownloaded = input.ConsumeIntegral<std::uint32_t>();
    caller.numUploads = input.ConsumeIntegral<std::uint32_t>();
    caller.kbUploaded = input.ConsumeIntegral<std::uint32_t>();
    const auto minutes = input.ConsumeIntegral<std::int16_t>();
    std::vector<host::module_loader::LimitValues> limits(input.ConsumeIntegralInRange<std::size_t>(0, 10));
    for (host::module_loader::LimitValues& limit : limits) {
        limit.level = input.ConsumeIntegral<std::uint16_t>();
        limit.timeLimit = input.ConsumeIntegral<std::int16_t>();
        limit.freeDownloadKb = input.ConsumeIntegral<std::uint16_t>();
        limit.ratioPercent = input.ConsumeIntegral<std::uint8_t>();
    }
    const bool withIni = input.ConsumeProbability<double>() < 0.9;
    const bool withUp = input.ConsumeBool();
    const bool withDown = input.ConsumeBool();
    const std::string ini = input.ConsumeRandomLengthString(600);
    const std::string up = input.ConsumeRandomLengthString(5000);
    WriteOrRemove(layout.IniFile(), withIni, ini);
    WriteOrRemove(layout.SystemDir() / "ratio.up", withUp, up);
    WriteOrRemove(layout.SystemDir() / "ratio.dwn", withDown, input.ConsumeRemainingBytesAsString());
    WriteOrRemove(layout.LogFile(), true, "");
    // As a run starts: no body of an earlier run, and a fresh activity note.
    WriteOrRemove(layout.MsgTmpDir() / "1" / "MSGTMP", false, "");
    WriteOrRemove(layout.SystemDir() / "USERDOES.1", false, "");

    const fs::path nodeDir = layout.MsgTmpDir() / "1";
    host::module_loader::HostRecords records(caller, limits, 1,
                                 {host::bbsdir::DirectoryText(layout.PexDir()), host::bbsdir::DirectoryText(layout.SystemDir()),
                                  host::bbsdir::DirectoryText(nodeDir)});
    const TolvaneHostData& lent = records.Data();
    const std::vector<std::uint8_t> userBefore(lent.current_user, lent.current_user + lent.current_user_size);
    std::string shown;
    host::terminal::Screen screen(host::terminal::ScreenMode::kRaw, [&](std::string_view bytes) { shown += bytes; });
    host::session::TraceWriter trace;
    host::session::DiskFiles files;
    // No UTF-8 name from bbs.db here: messages keep the name the module gives.
    host::session::HostSession session({1, minutes, layout.LogFile(), nodeDir / "MSGTMP", std::string(), caller.name},
                                  screen, trace, files);

    std::string word = "TOLVANE";
    char* words[] = {word.data(), nullptr};
    TolvaneRunReport report{};
    const int result = fixture.module->Run(session.Services(), records.Data(), 1, words, report);

    Check(result == 0);
    Check(report.version >= TOLVANE_RUN_REPORT_V1);
    Check(!session.Fault());
    Check(session.HoldsNothing());
    Check(session.PostedMessages().size() <= 1);
    Check(session.HostActions().size() == session.PostedMessages().size());
    Check((records.SecurityLevel() != caller.securityLevel) == (session.PostedMessages().size() == 1));
    // The module's log line waits for the save: one held for a change, none otherwise.
    Check(session.PendingLogLines().size() == session.PostedMessages().size());
    const std::vector<std::uint8_t> userAfter(lent.current_user, lent.current_user + lent.current_user_size);
    for (std::size_t i = 0; i < userAfter.size(); ++i)
        if (i != TOLVANE_USER_SECURITY_LEVEL_OFFSET && i != TOLVANE_USER_SECURITY_LEVEL_OFFSET + 1)
            Check(userAfter[i] == userBefore[i]);
    return 0;
}
