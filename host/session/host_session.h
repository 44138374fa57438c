// The host's side of one run: the C service table the module calls, and what
// the run did (minutes, posted messages, host actions) for the host to save
// and report when the module has returned.
//
// Every slot records itself in the trace, then does its work. A failure of
// the host's own is kept as the run's fault, and no exception leaves a slot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/session/host_files.h"
#include "host/session/trace.h"
#include "host/settings/settings_text.h"
#include "host/terminal/screen.h"
#include "tolvane/tolvane.h"
#include "host/userbase/user_base.h"

namespace tolvane::host::session {

struct HostAction {
    std::int16_t action = 0;
    std::string name;  // UTF-8
};

struct SessionSetup {
    std::uint16_t node = 1;
    std::int16_t minutesLeft = 0;            // the caller's minutes at the start
    std::filesystem::path logFile;           // DIR/logs/host.log
    std::filesystem::path msgTmpFile;        // the node's MSGTMP
    std::string callerName;                  // UTF-8, as in bbs.db
    std::string callerRecordName;            // the CP437 name the module sees
};

class HostSession {
public:
    // Every file the module touches and every log line go through `files`.
    HostSession(SessionSetup setup, terminal::ScreenOutput& screen, session::TraceWriter& trace, HostFiles& files);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // The table to hand to tolvane_run; its context is this session.
    const TolvaneServices& Services() const { return services_; }
    // Shows the caller's screen on `output` too, from the next call on.
    void AddScreenOutput(terminal::ScreenOutput& output) { screens_.push_back(&output); }

    std::int16_t MinutesLeft() const { return minutes_; }
    // The change of the caller's minutes over the run.
    std::int32_t MinutesDelta() const { return std::int32_t{minutes_} - std::int32_t{startMinutes_}; }
    const std::vector<userbase::MessageRow>& PostedMessages() const { return posted_; }
    const std::vector<HostAction>& HostActions() const { return actions_; }
    int RefreshCount() const { return refreshes_; }
    bool EndedEarly() const { return endedEarly_; }
    // The module's log lines, held back until the run's result is saved, so
    // that the log never claims what bbs.db does not hold.
    const std::vector<std::string>& PendingLogLines() const { return pendingLog_; }
    // Writes the held lines, then `hostLines` (the host's own), to the log.
    void WriteLogLines(const std::vector<std::string>& hostLines);
    // Forgets the held lines of a run whose result was not saved.
    void DropHeldLog() { pendingLog_.clear(); }

    // Trouble the run could live with (a log line not written); for the summary.
    const std::vector<std::string>& Warnings() const { return warnings_; }
    // A failure of the host during the run; the run's result is then not saved.
    const std::optional<std::string>& Fault() const { return fault_; }

    // True when the module holds no stream, descriptor or block of the host's.
    bool HoldsNothing() const { return files_.empty() && handles_.empty() && blocks_.empty(); }

    void RecordReturn(int result);

    // The settings file at `path` as the run read it, when the module asked
    // for a key of it; nullptr otherwise, or when it was missing.
    const settings::SettingsIndex* SettingsAsRead(const std::string& path) const {
        const auto found = settingsFiles_.find(path);
        return found != settingsFiles_.end() && found->second ? &*found->second : nullptr;
    }

private:
    static HostSession& From(void* context) { return *static_cast<HostSession*>(context); }
    template <typename Result, typename Work>
    static Result Guarded(void* context, Result failed, Work work);

    static void Print(void* context, const char* pattern, va_list values);
    static void PutChar(void* context, char character);
    static void SetColor(void* context, std::uint8_t attribute);
    static void PrepareScreen(void* context, std::int16_t first, std::int16_t second);
    static int ReadSetting(void* context, const char* path, const char* key, char* buffer,
                           std::uint16_t capacity);
    static void WriteLog(void* context, std::int16_t level, const char* pattern, va_list values);
    static void AppendMessageText(void* context, const char* text);
    static void PostMessage(void* context, const char* sender, const char* recipient,
                            const char* subject, std::uint16_t area, std::uint8_t flags);
    static void RunHostAction(void* context, std::int16_t action, const char* name);
    static std::int16_t MinutesLeftSlot(void* context);
    static void AdjustMinutes(void* context, std::int16_t minutes);
    static void RefreshUser(void* context);
    static void ExitModule(void* context);
    static TolvaneFile* OpenFile(void* context, const char* path, const char* mode);
    static std::size_t ReadFile(void* context, void* buffer, std::size_t elementSize,
                                std::size_t count, TolvaneFile* file);
    static std::size_t WriteFile(void* context, const void* buffer, std::size_t elementSize,
                                 std::size_t count, TolvaneFile* file);
    static int CloseFile(void* context, TolvaneFile* file);
    static int CreateFile(void* context, const char* path, int permission);
    static int WriteHandle(void* context, int handle, const void* buffer, unsigned count);
    static int CloseHandle(void* context, int handle);
    static int DeleteFile(void* context, const char* path);
    static int FileExists(void* context, const char* path);
    static std::int16_t DecimalToNumber(void* context, const char* text);
    static void* Allocate(void* context, std::size_t count, std::size_t elementSize);
    static void Release(void* context, void* block);

    // The index of a settings file, read once a run; nullptr when there is
    // no such file, a failure when it is there but cannot be read.
    HostResult<const settings::SettingsIndex*> SettingsFile(const std::string& path);
    // Writes of the module's streams, held to the body limit; a write that
    // fails makes the run a failed one, so a cut body is never posted.
    std::size_t TakeWrite(TolvaneFile& file, const void* buffer, std::size_t elementSize, std::size_t count);
    // Makes the run a failed one; the first reason is the one kept.
    void Fail(std::string reason);
    // `error` is the system's number for the failed write, shown in its own
    // words even where a file call's reason would say "not a regular file".
    void FailWrite(const std::string& path, int error);
    void FlushWrites();
    static std::string BodyTooLarge();

    SessionSetup setup_;
    std::vector<terminal::ScreenOutput*> screens_;
    session::TraceWriter& trace_;
    HostFiles& hostFiles_;
    TolvaneServices services_{};

    std::int16_t startMinutes_;
    std::int16_t minutes_;
    std::string pendingText_;
    std::vector<std::string> pendingLog_;
    std::vector<userbase::MessageRow> posted_;
    std::vector<HostAction> actions_;
    int refreshes_ = 0;
    bool endedEarly_ = false;
    std::vector<std::string> warnings_;
    std::optional<std::string> fault_;
    // Each settings file the module asked about, as read at its first key.
    std::map<std::string, std::optional<settings::SettingsIndex>> settingsFiles_;

    // What the module holds open, so that a run cannot reach any other
    // stream, descriptor or block, and nothing outlives the run.
    std::map<TolvaneFile*, std::unique_ptr<TolvaneFile>> files_;
    std::set<int> handles_;
    std::set<void*> blocks_;
};

}  // namespace tolvane::host::session
