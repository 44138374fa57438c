/*
 * Answers the module's calls through a table of function pointers, whose context pointer leads
 * each callback back to its HostSession. The callbacks work inside Guarded, which turns an
 * exception into the run's fault and a fixed return value. Screen output goes out at once to each
 * screen, and file work goes through HostFiles. Log lines, messages, host actions, minutes and
 * refreshes are only gathered in the object; the log lines leave it through WriteLogLines. A fault
 * doesn't stop the module: the first one is kept, and later calls still get an answer.
 */
#include "host/session/host_session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "host/base/cp437.h"
#include "host/base/regular_files.h"
#include "host/base/shown_text.h"
#include "host/base/utc_timestamp.h"
#include "host/session/host_log.h"
#include "host/settings/format_text.h"
#include "host/settings/settings_text.h"

// A stream the module opened; the header leaves its content to the host.
struct TolvaneFile {
    std::FILE* stream = nullptr;
    std::string path;
    bool writing = false;
    std::uint64_t written = 0;  // bytes taken, counted against the body limit
};

namespace tolvane::host::session {
namespace {

using json = TraceEvent;

// Text pointers from the module may be null, and a std::string must not be built from a null
// pointer.
std::string TextOrEmpty(const char* text) { return text == nullptr ? std::string() : std::string(text); }


}  // namespace

// The screen, the trace and the files are held by pointer or reference, so they must outlive the
// session; the destructor still closes streams through hostFiles_.
HostSession::HostSession(SessionSetup setup, terminal::ScreenOutput& screen, session::TraceWriter& trace,
                         HostFiles& files)
    : setup_(std::move(setup)),
      screens_{&screen},
      trace_(trace),
      hostFiles_(files),
      startMinutes_(setup_.minutesLeft),
      minutes_(setup_.minutesLeft) {
    services_.size = sizeof(TolvaneServices);
    services_.version = TOLVANE_SERVICES_V1;
    // The table leads back to this very object, so the session has to stay at its address for as
    // long as the module may call.
    services_.context = this;
    services_.print = &HostSession::Print;
    services_.put_char = &HostSession::PutChar;
    services_.set_color = &HostSession::SetColor;
    services_.prepare_screen = &HostSession::PrepareScreen;
    services_.read_setting = &HostSession::ReadSetting;
    services_.write_log = &HostSession::WriteLog;
    services_.append_message_text = &HostSession::AppendMessageText;
    services_.post_message = &HostSession::PostMessage;
    services_.run_host_action = &HostSession::RunHostAction;
    services_.minutes_left = &HostSession::MinutesLeftSlot;
    services_.adjust_minutes = &HostSession::AdjustMinutes;
    services_.refresh_user = &HostSession::RefreshUser;
    services_.exit_module = &HostSession::ExitModule;
    services_.open_file = &HostSession::OpenFile;
    services_.read_file = &HostSession::ReadFile;
    services_.write_file = &HostSession::WriteFile;
    services_.close_file = &HostSession::CloseFile;
    services_.create_file = &HostSession::CreateFile;
    services_.write_handle = &HostSession::WriteHandle;
    services_.close_handle = &HostSession::CloseHandle;
    services_.delete_file = &HostSession::DeleteFile;
    services_.file_exists = &HostSession::FileExists;
    services_.decimal_to_number = &HostSession::DecimalToNumber;
    services_.allocate = &HostSession::Allocate;
    services_.release = &HostSession::Release;
}

HostSession::~HostSession() {
    // What the module left open goes with the run, which has failed or ended.
    for (auto& [file, owned] : files_) static_cast<void>(hostFiles_.CloseStream(owned->stream));
    // The results are dropped here and above, since a destructor has no caller to report them to.
    for (const int handle : handles_) static_cast<void>(hostFiles_.CloseHandle(handle));
    // blocks_ holds just what Release has not freed yet, so no block is freed twice.
    for (void* block : blocks_) std::free(block);
}

void HostSession::RecordReturn(int result) {
    trace_.Record([&] { return json{{"op", "Return"}, {"result", result}}; });
}

// Runs the work on the session behind the context and returns its result, or `failed` when it
// throws. No exception may pass into the module, which calls through plain function pointers and
// may not be able to unwind one. Callbacks without a result return 0 from their work only to give
// the template a type.
template <typename Result, typename Work>
Result HostSession::Guarded(void* context, Result failed, Work work) {
    HostSession& session = From(context);
    try {
        return work(session);
    } catch (const std::exception& error) {
        session.Fail(error.what());
    } catch (...) {
        session.Fail("unknown failure");
    }
    return failed;
}

// --- Caller's screen ----------------------------------------------------------

void HostSession::Print(void* context, const char* pattern, va_list values) {
    Guarded(context, 0, [&](HostSession& session) {
        // Formatting uses up the va_list, so it is done once and the text then serves the trace
        // and the screens.
        const std::string text = settings::FormatText(pattern, values);
        session.trace_.Record([&] { return json{{"op", "Print"}, {"text", BytesAsText(text)}}; });
        for (terminal::ScreenOutput* screen : session.screens_) screen->Print(text);
        return 0;
    });
}

void HostSession::PutChar(void* context, char character) {
    Guarded(context, 0, [&](HostSession& session) {
        // Recorded as an unsigned byte: 0xB0 shows as 176, not as -80 where char is signed.
        session.trace_.Record([&] { return json{{"op", "PutChar"}, {"char", static_cast<unsigned char>(character)}}; });
        for (terminal::ScreenOutput* screen : session.screens_) screen->PutChar(character);
        return 0;
    });
}

void HostSession::SetColor(void* context, std::uint8_t attribute) {
    Guarded(context, 0, [&](HostSession& session) {
        session.trace_.Record([&] { return json{{"op", "SetColor"}, {"attr", attribute}}; });
        for (terminal::ScreenOutput* screen : session.screens_) screen->SetColor(attribute);
        return 0;
    });
}

// Both arguments go into the trace and have no other effect; what happens on the screens is the
// reset of the colour.
void HostSession::PrepareScreen(void* context, std::int16_t first, std::int16_t second) {
    Guarded(context, 0, [&](HostSession& session) {
        session.trace_.Record([&] { return json{{"op", "PrepareScreen"}, {"args", {first, second}}}; });
        for (terminal::ScreenOutput* screen : session.screens_) screen->ResetColor();
        return 0;
    });
}

// --- Settings -------------------------------------------------------------------

int HostSession::ReadSetting(void* context, const char* path, const char* key, char* buffer,
                             std::uint16_t capacity) {
    return Guarded(context, 0, [&](HostSession& session) {
        // Stays empty for a null path or key, a missing file and a missing key alike. The module
        // then gets 0, and its buffer is left as it was, so a default placed there beforehand
        // survives.
        std::optional<std::string_view> value;
        if (path != nullptr && key != nullptr) {
            const HostResult<const settings::SettingsIndex*> file = session.SettingsFile(path);
            if (!file) {
                // An unreadable file also answers 0, but the fault tells it apart from a key that
                // isn't set. This way out leaves no trace event.
                session.Fail("cannot read the settings file " + base::ShownName(path) + ": " + file.Error().reason);
                return 0;
            }
            if (*file != nullptr) value = (*file)->Find(key);
        }
        // A null buffer is allowed: the module then learns only whether the key is there.
        if (value && buffer != nullptr) settings::PlaceValue(*value, buffer, capacity);
        session.trace_.Record([&] {
            json event = {{"op", "ReadSetting"}, {"key", BytesAsText(TextOrEmpty(key))},
                          {"size", capacity}, {"found", value.has_value()}};
            // Traces what the buffer holds after the copy, which is what the module will see. With
            // a capacity of 0 the buffer is not read, as it need not hold a terminated string.
            if (value && buffer != nullptr)
                event["value"] = BytesAsText(capacity == 0 ? std::string() : std::string(buffer));
            return event;
        });
        return value ? 1 : 0;
    });
}

// The module asks for its keys one by one; the file is read and split at the
// first of them only.
HostResult<const settings::SettingsIndex*> HostSession::SettingsFile(const std::string& path) {
    // There are three answers: a failure, a null pointer for a missing file, or the index. The
    // index lies inside settingsFiles_, so the pointer is good only while its entry stays there.
    auto found = settingsFiles_.find(path);
    if (found == settingsFiles_.end()) {
        // A file that is there but cannot be read is the run's failure,
        // never taken for an empty one.
        const HostResult<std::string> read = hostFiles_.Read(path, base::kMaxBodyBytes);
        if (!read && !base::IsMissing(read.Error())) return read.Error();
        // An empty optional is stored for a missing file, so its absence is remembered too. A
        // failed read has returned before this and is not remembered. Once an entry exists, later
        // changes to the file are not seen by this session.
        std::optional<settings::SettingsIndex> index;
        if (read) index.emplace(*read);
        found = settingsFiles_.emplace(path, std::move(index)).first;
    }
    return found->second ? &*found->second : nullptr;
}

// --- Log, messages, host actions ------------------------------------------------

void HostSession::WriteLog(void* context, std::int16_t level, const char* pattern, va_list values) {
    Guarded(context, 0, [&](HostSession& session) {
        const std::string text = settings::FormatText(pattern, values);
        session.trace_.Record([&] { return json{{"op", "WriteLog"}, {"level", level}, {"text", BytesAsText(text)}}; });
        // Grepping the log for a caller finds the name bbs.db holds, not its
        // CP437 stand-in; the trace keeps the module's own bytes.
        const std::string& name = session.setup_.callerName;
        // The line is finished now, with the time of the call, and waits in pendingLog_.
        // callerRecordName is the name to look for in the module's text, and callerName the one
        // put in its place; without a callerName the text stays as it is.
        session.pendingLog_.push_back(
            name.empty() ? session::FormatLogLine(std::time(nullptr), session.setup_.node, text)
                         : session::FormatLogLineNaming(std::time(nullptr), session.setup_.node, text,
                                                    session.setup_.callerRecordName, name));
        return 0;
    });
}

void HostSession::WriteLogLines(const std::vector<std::string>& hostLines) {
    // The waiting lines are taken out, so a second call can't write them again. They go before the
    // host's own lines, which share the one time taken below. A line that fails adds a warning,
    // and the rest are still tried.
    std::vector<std::string> lines = std::move(pendingLog_);
    pendingLog_.clear();
    const std::time_t now = std::time(nullptr);
    for (const std::string& text : hostLines) lines.push_back(session::FormatHostLogLine(now, setup_.node, text));
    for (const std::string& line : lines)
        if (!hostFiles_.AppendLogLine(setup_.logFile, line))
            warnings_.push_back("could not write a line to " + setup_.logFile.string());
}

void HostSession::AppendMessageText(void* context, const char* text) {
    Guarded(context, 0, [&](HostSession& session) {
        const std::string added = TextOrEmpty(text);
        session.trace_.Record([&] { return json{{"op", "AppendMessageText"}, {"text", BytesAsText(added)}}; });
        // Calls add up without any separator: "Hello" and then "World" give "HelloWorld". The text
        // waits for the next PostMessage, which puts it after the body file's content.
        session.pendingText_ += added;
        return 0;
    });
}

// Builds one message from two sources: the body file, if there is one, then the text gathered by
// AppendMessageText. Both are used up by it, so the next message starts empty. The row is put into
// posted_ only when each step has worked; a failure on the way records a fault and posts nothing.
void HostSession::PostMessage(void* context, const char* sender, const char* recipient,
                              const char* subject, std::uint16_t area, std::uint8_t flags) {
    Guarded(context, 0, [&](HostSession& session) {
        session.trace_.Record([&] {
            return json{{"op", "PostMessage"},
                        {"sender", BytesAsText(TextOrEmpty(sender))},
                        {"recipient", BytesAsText(TextOrEmpty(recipient))},
                        {"subject", BytesAsText(TextOrEmpty(subject))},
                        {"area", area},
                        {"flags", flags}};
        });
        userbase::MessageRow message;
        message.area = area;
        message.flags = flags;
        message.sender = base::Cp437ToUtf8(TextOrEmpty(sender));
        // The caller's name in bbs.db may hold characters that CP437 lacks;
        // a message to the caller carries that name, not its CP437 stand-in.
        const std::string to = TextOrEmpty(recipient);
        // The comparison is made on the CP437 bytes as the module sent them, before any
        // conversion, and must match in full. With no callerName set, the recipient is converted
        // like any other name.
        message.recipient = to == session.setup_.callerRecordName && !session.setup_.callerName.empty()
                                ? session.setup_.callerName
                                : base::Cp437ToUtf8(to);
        message.subject = base::Cp437ToUtf8(TextOrEmpty(subject));
        message.postedAt = base::UtcTimestamp(std::time(nullptr));
        const std::string bodyFile = session.setup_.msgTmpFile.string();
        // The module may not have closed the body file yet; bytes still in its stream's buffer
        // would be missing from the read that follows.
        session.FlushWrites();
        HostResult<std::string> body = session.hostFiles_.Read(bodyFile, base::kMaxBodyBytes);
        // A missing body file is no failure, since the whole message may have come through
        // AppendMessageText.
        if (!body && !base::IsMissing(body.Error())) {
            session.Fail("cannot read the message body " + base::ShownName(bodyFile) + ": " + body.Error().reason);
            return 0;
        }
        if (body) {
            message.body = std::move(*body);
            // A body belongs to one message only.
            if (const HostStatus removed = session.hostFiles_.Remove(bodyFile); !removed) {
                // A body left in place would be picked up again by the next message, so the run
                // fails rather than post it twice.
                session.Fail("cannot remove " + base::ShownName(bodyFile) + ": " + removed.Error().reason);
                return 0;
            }
        }
        // Each part may be within the limit while the two together are not. A sum of exactly
        // kMaxBodyBytes still passes.
        if (message.body.size() + session.pendingText_.size() > base::kMaxBodyBytes) {
            session.Fail(BodyTooLarge());
            return 0;
        }
        message.body += session.pendingText_;
        session.pendingText_.clear();
        session.posted_.push_back(std::move(message));
        return 0;
    });
}

void HostSession::RunHostAction(void* context, std::int16_t action, const char* name) {
    Guarded(context, 0, [&](HostSession& session) {
        const std::string actionName = TextOrEmpty(name);
        session.trace_.Record([&] {
            return json{{"op", "RunHostAction"}, {"action", action}, {"name", BytesAsText(actionName)}};
        });
        // Nothing runs here: the action is queued in the order of the calls, with its name
        // converted to UTF-8.
        session.actions_.push_back({action, base::Cp437ToUtf8(actionName)});
        return 0;
    });
}

// --- The caller's time and record -------------------------------------------------

std::int16_t HostSession::MinutesLeftSlot(void* context) {
    // The answer is the running balance, which starts at the setup's minutesLeft and follows each
    // AdjustMinutes.
    return Guarded(context, std::int16_t{0}, [&](HostSession& session) {
        session.trace_.Record([&] { return json{{"op", "MinutesLeft"}, {"result", session.minutes_}}; });
        return session.minutes_;
    });
}

void HostSession::AdjustMinutes(void* context, std::int16_t minutes) {
    Guarded(context, 0, [&](HostSession& session) {
        session.trace_.Record([&] { return json{{"op", "AdjustMinutes"}, {"minutes", minutes}}; });
        // The record's minutes are 16-bit signed. A sum past either end stops
        // there: wrapped round, a caller given more time would end with less.
        const std::int32_t sum = std::int32_t{session.minutes_} + minutes;
        session.minutes_ = static_cast<std::int16_t>(
            std::clamp<std::int32_t>(sum, std::numeric_limits<std::int16_t>::min(),
                                     std::numeric_limits<std::int16_t>::max()));
        return 0;
    });
}

void HostSession::RefreshUser(void* context) {
    Guarded(context, 0, [&](HostSession& session) {
        session.trace_.Record([&] { return json{{"op", "RefreshUser"}}; });
        // Only the number of requests is kept; the record itself is not read again here.
        ++session.refreshes_;
        return 0;
    });
}

void HostSession::ExitModule(void* context) {
    Guarded(context, 0, [&](HostSession& session) {
        session.trace_.Record([&] { return json{{"op", "ExitModule"}}; });
        // This sets a flag and returns to the module as any other call does; ending the run is
        // left to the module's own return.
        session.endedEarly_ = true;
        return 0;
    });
}

// --- Plain file services ------------------------------------------------------------

TolvaneFile* HostSession::OpenFile(void* context, const char* path, const char* mode) {
    return Guarded(context, static_cast<TolvaneFile*>(nullptr), [&](HostSession& session) -> TolvaneFile* {
        const std::string wanted = TextOrEmpty(mode);
        // Empty means that no open was tried, because the path was null or the mode was neither
        // "rb" nor "wb". That is kept apart from an open that failed, since only a failed open for
        // writing is a fault of the run. In each of these cases the module gets a null pointer.
        std::optional<HostResult<std::FILE*>> stream;
        if (path != nullptr && (wanted == "rb" || wanted == "wb")) stream = session.hostFiles_.OpenStream(path, wanted);
        const bool opened = stream && *stream;
        session.trace_.Record([&] {
            return json{{"op", "OpenFile"}, {"path", BytesAsText(TextOrEmpty(path))},
                        {"mode", BytesAsText(wanted)}, {"ok", opened}};
        });
        // A body that cannot even be created is lost as surely as one cut short.
        if (stream && !opened && wanted == "wb") session.FailWrite(path, stream->Error().systemError);
        if (!opened) return nullptr;
        auto file = std::make_unique<TolvaneFile>();
        file->stream = **stream;
        file->path = path;
        file->writing = wanted == "wb";
        // The object's address is the module's handle and also the key in files_. The map owns the
        // object, so the address stays good until CloseFile erases it. The other calls look the
        // pointer up before they use it, so one that is closed or unknown is never followed.
        TolvaneFile* key = file.get();
        session.files_.emplace(key, std::move(file));
        return key;
    });
}

std::size_t HostSession::ReadFile(void* context, void* buffer, std::size_t elementSize,
                                  std::size_t count, TolvaneFile* file) {
    return Guarded(context, std::size_t{0}, [&](HostSession& session) {
        // Counts whole elements, as fread does: with 10 bytes left, a size of 4 and a count of 3
        // give 2. An unknown stream or a null buffer gives 0, which the module sees as the end of
        // the file.
        std::size_t done = 0;
        // A failed run reads nothing more: an endless copy into a body that
        // can no longer be posted ends at once.
        if (buffer != nullptr && session.files_.contains(file) && !session.fault_)
            done = std::fread(buffer, elementSize, count, file->stream);
        session.trace_.Record([&] {
            return json{{"op", "ReadFile"}, {"size", elementSize}, {"count", count}, {"result", done}};
        });
        return done;
    });
}

std::size_t HostSession::WriteFile(void* context, const void* buffer, std::size_t elementSize,
                                   std::size_t count, TolvaneFile* file) {
    return Guarded(context, std::size_t{0}, [&](HostSession& session) {
        std::size_t done = 0;
        // The file is followed only after it is found in files_; TakeWrite then applies the body
        // limit.
        if (buffer != nullptr && session.files_.contains(file)) done = session.TakeWrite(*file, buffer, elementSize, count);
        session.trace_.Record([&] {
            return json{{"op", "WriteFile"}, {"size", elementSize}, {"count", count}, {"result", done}};
        });
        return done;
    });
}

int HostSession::CloseFile(void* context, TolvaneFile* file) {
    return Guarded(context, -1, [&](HostSession& session) {
        // Stays -1 for a pointer that is not in files_, so closing a file twice is answered with a
        // failure and does nothing else.
        int result = -1;
        const auto found = session.files_.find(file);
        if (found != session.files_.end()) {
            const HostStatus closed = session.hostFiles_.CloseStream(found->second->stream);
            result = closed ? 0 : -1;
            // Bytes still buffered at the close are part of the body as well.
            if (!closed && found->second->writing) session.FailWrite(found->second->path, closed.Error().systemError);
            // The entry goes even when the close failed, because the stream can't be used after
            // fclose either way. It goes last, as the fault above still needs the path.
            session.files_.erase(found);
        }
        session.trace_.Record([&] { return json{{"op", "CloseFile"}, {"result", result}}; });
        return result;
    });
}

int HostSession::CreateFile(void* context, const char* path, int permission) {
    return Guarded(context, -1, [&](HostSession& session) {
        // 0x80 is the writable bit of the module's permission value.
        const mode_t mode = (permission & 0x80) ? 0644 : 0444;
        int handle = -1;
        if (path != nullptr) {
            const HostResult<int> created = session.hostFiles_.CreateFile(path, mode);
            // A creation that fails is no fault of the run. The module gets -1, and only the two
            // errors below add a warning as well.
            if (created) handle = *created;
            else if (created.Error().systemError == ELOOP || created.Error().systemError == EINVAL)
                session.warnings_.push_back("did not create " + std::string(path) +
                                            ": a link or a file that is not regular stands in its place");
        }
        session.trace_.Record([&] {
            return json{{"op", "CreateFile"}, {"path", BytesAsText(TextOrEmpty(path))},
                        {"permission", permission}, {"handle", handle < 0 ? -1 : handle}};
        });
        if (handle < 0) return -1;
        // WriteHandle and CloseHandle accept only numbers in this set, so the module can't reach
        // the host's other descriptors through them.
        session.handles_.insert(handle);
        return handle;
    });
}

int HostSession::WriteHandle(void* context, int handle, const void* buffer, unsigned count) {
    return Guarded(context, -1, [&](HostSession& session) {
        int result = -1;
        // The result is an int, so a count above INT_MAX could not be reported back and is refused
        // before anything is written.
        if (session.handles_.contains(handle) && buffer != nullptr && count <= INT_MAX) {
            const auto* bytes = static_cast<const char*>(buffer);
            std::size_t written = 0;
            // Short writes are continued and interrupted ones repeated. The answer is all or
            // nothing: if 60 of 100 bytes go out before an error, the module gets -1, although the
            // 60 are in the file.
            while (written < count) {
                const ssize_t step = ::write(handle, bytes + written, count - written);
                if (step < 0 && errno == EINTR) continue;
                if (step <= 0) break;
                written += static_cast<std::size_t>(step);
            }
            result = written == count ? static_cast<int>(count) : -1;
        }
        session.trace_.Record([&] {
            json event = {{"op", "WriteHandle"}, {"handle", handle}, {"count", count}, {"result", result}};
            // These are the bytes the module offered, whatever became of them; the result beside
            // them tells whether they were written.
            if (buffer != nullptr && count <= INT_MAX)
                event["bytes"] = BytesAsText(std::string_view(static_cast<const char*>(buffer), count));
            return event;
        });
        return result;
    });
}

int HostSession::CloseHandle(void* context, int handle) {
    return Guarded(context, -1, [&](HostSession& session) {
        int result = -1;
        // The number is struck off before the close, and stays off if the close fails. A second
        // close then gets -1 instead of hitting a descriptor that the system may have given out
        // anew.
        if (session.handles_.erase(handle) == 1) result = session.hostFiles_.CloseHandle(handle) ? 0 : -1;
        session.trace_.Record([&] { return json{{"op", "CloseHandle"}, {"handle", handle}, {"result", result}}; });
        return result;
    });
}

int HostSession::DeleteFile(void* context, const char* path) {
    return Guarded(context, -1, [&](HostSession& session) {
        // A null path and a failed removal both answer -1, and neither is a fault of the run.
        const int result = path != nullptr && session.hostFiles_.Remove(path) ? 0 : -1;
        session.trace_.Record([&] {
            return json{{"op", "DeleteFile"}, {"path", BytesAsText(TextOrEmpty(path))}, {"result", result}};
        });
        return result;
    });
}

int HostSession::FileExists(void* context, const char* path) {
    return Guarded(context, -1, [&](HostSession& session) {
        const HostResult<bool> found = path != nullptr ? session.hostFiles_.FindFile(path) : HostResult<bool>(false);
        // A file that cannot be looked for is a failure of the run, never a
        // missing one; answered as there, so the module goes on to read it
        // as it would an unreadable one.
        if (!found) session.Fail("cannot look for " + base::ShownName(path) + ": " + found.Error().reason);
        // 0 means there and -1 means missing. A null path counts as missing, and a failed look
        // counts as there, with the fault already set.
        const int result = !found || *found ? 0 : -1;
        session.trace_.Record([&] {
            return json{{"op", "FileExists"}, {"path", BytesAsText(TextOrEmpty(path))}, {"result", result}};
        });
        return result;
    });
}

// --- Numbers and memory -----------------------------------------------------------------

std::int16_t HostSession::DecimalToNumber(void* context, const char* text) {
    return Guarded(context, std::int16_t{0}, [&](HostSession& session) {
        const std::int16_t result = text == nullptr ? std::int16_t{0} : settings::DecimalToNumber(text);
        session.trace_.Record([&] {
            return json{{"op", "DecimalToNumber"}, {"text", BytesAsText(TextOrEmpty(text))}, {"result", result}};
        });
        return result;
    });
}

// Gives memory for count elements and notes it in blocks_, so that the destructor can free what
// the module doesn't release.
void* HostSession::Allocate(void* context, std::size_t count, std::size_t elementSize) {
    return Guarded(context, static_cast<void*>(nullptr), [&](HostSession& session) {
        void* block = nullptr;
        // Dividing instead of multiplying finds a product that would wrap round, and the test for
        // 0 keeps the division valid. A request of 0 bytes still gets a block of 1, so a null
        // pointer means a failure and nothing else.
        if (elementSize == 0 || count <= SIZE_MAX / elementSize)
            block = std::malloc(count * elementSize == 0 ? 1 : count * elementSize);
        if (block != nullptr) session.blocks_.insert(block);
        session.trace_.Record([&] {
            return json{{"op", "Allocate"}, {"count", count}, {"size", elementSize}, {"ok", block != nullptr}};
        });
        return block;
    });
}

void HostSession::Release(void* context, void* block) {
    Guarded(context, 0, [&](HostSession& session) {
        session.trace_.Record([&] { return json{{"op", "Release"}}; });
        // Only a block that is still in the set is freed. A null pointer, an unknown address or a
        // second release of the same block changes nothing.
        if (session.blocks_.erase(block) == 1) std::free(block);
        return 0;
    });
}

// --- Files read and bodies written -------------------------------------------------------

std::string HostSession::BodyTooLarge() {
    return "the message body passed the host's limit of " + std::to_string(base::kMaxBodyBytes) + " bytes";
}

std::size_t HostSession::TakeWrite(TolvaneFile& file, const void* buffer, std::size_t elementSize, std::size_t count) {
    // Writes of nothing, and writes to a stream opened for reading, skip the count, as they can't
    // add to a body. The test for an element size of 0 also protects the division below.
    if (!file.writing || elementSize == 0 || count == 0) return std::fwrite(buffer, elementSize, count, file.stream);
    // The limit stops the writes before they reach the disk, so that no
    // template, however large, can fill it.
    if (count > base::kMaxBodyBytes / elementSize || file.written + elementSize * count > base::kMaxBodyBytes) {
        // The write is refused whole, so none of its bytes reach the stream. With 10 bytes left
        // under the limit, a write of 10 passes and one of 11 is refused. The division is tested
        // first so that the product after it can't wrap round. The count belongs to one opening of
        // the file and starts at 0 with the next.
        Fail(BodyTooLarge());
        return 0;
    }
    const std::size_t done = std::fwrite(buffer, elementSize, count, file.stream);
    // Only whole elements that fwrite took are counted, each at its size in bytes.
    file.written += elementSize * done;
    // errno is read straight after fwrite, before another call can change it. A full count here
    // may still mean bytes in the buffer; an error in those shows up at the flush or the close.
    if (done < count) FailWrite(file.path, errno);
    return done;
}

void HostSession::Fail(std::string reason) {
    // The first reason stays, because later failures are often only its consequences. ReadFile
    // looks at fault_ as well and stops reading once it is set.
    if (!fault_) fault_ = std::move(reason);
}

void HostSession::FailWrite(const std::string& path, int error) {
    Fail("could not write the whole message body to " + base::ShownName(path) + ": " + std::strerror(error));
}

void HostSession::FlushWrites() {
    // A failed flush records the fault, and the loop goes on to the other files. Streams opened
    // for reading have nothing to flush and are passed over.
    for (auto& [key, file] : files_)
        if (file->writing && std::fflush(file->stream) != 0) FailWrite(file->path, errno);
}

}  // namespace tolvane::host::session
