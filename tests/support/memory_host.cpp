/*
 * Plays the host for a test run: every service call is first written to the call record and then
 * carried out on maps held in memory. Because recording comes first, calls that fail or are
 * refused show up in the record too. Streams, handles and blocks sit in maps keyed by the value
 * the module was given, so an unknown value is noted as a misuse instead of being followed. Stream
 * and handle writes, settings lookups and message posting share the one files map, so bytes
 * written through one are seen at once by the others.
 */
#include "memory_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/settings/format_text.h"
#include "host/settings/settings_text.h"

namespace tolvane::testing {
namespace {

// Makes a null pointer recordable, since a std::string must not be built from one. Several file
// services also use the result as their path, so a null path there acts on an entry named
// "(null)".
std::string Text(const char* text) { return text ? std::string(text) : std::string("(null)"); }

}  // namespace

void PrintTo(const Call& call, std::ostream* out) {
    *out << call.op << "(";
    for (std::size_t i = 0; i < call.args.size(); ++i) {
        if (i) *out << ", ";
        *out << '"';
        for (const char c : call.args[i]) {
            // A plain char may be signed, and 0xB3 would then widen to FFFFFFB3 in the %02X
            // conversion; through the cast it prints as \xB3.
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte >= 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
                *out << escaped;
            } else {
                *out << c;
            }
        }
        *out << '"';
    }
    *out << ")";
}

MemoryHost::MemoryHost() = default;
MemoryHost::~MemoryHost() = default;

std::string MemoryHost::FileBytes(const std::string& path) const {
    const auto found = files.find(path);
    // Uses find because operator[] would add an entry and cannot be used in a const method. A
    // missing file and an empty one look alike here; HasFile tells them apart.
    return found == files.end() ? std::string{} : found->second;
}

std::vector<Call> MemoryHost::CallsTo(const std::string& op) const {
    std::vector<Call> found;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(found),
                 [&](const Call& call) { return call.op == op; });
    return found;
}

std::size_t MemoryHost::CountOf(const std::string& op) const {
    return static_cast<std::size_t>(std::count_if(
        calls_.begin(), calls_.end(), [&](const Call& call) { return call.op == op; }));
}

std::vector<std::string> MemoryHost::Ops(const std::vector<std::string>& only) const {
    std::vector<std::string> ops;
    for (const Call& call : calls_) {
        // An empty filter lets every call through; otherwise repeated operations stay repeated, so
        // the result shows order as well as presence.
        if (only.empty() || std::find(only.begin(), only.end(), call.op) != only.end())
            ops.push_back(call.op);
    }
    return ops;
}

// Cuts the screen at the size Record noted for that call. After Print "AB", SetColor and PutChar
// 'C' the noted sizes are 0, 2, 2, so ScreenFrom(1) gives "C". An index past the last call gives
// an empty string.
std::string MemoryHost::ScreenFrom(std::size_t firstCall) const {
    if (firstCall >= screenAtCall_.size()) return {};
    return screen_.substr(screenAtCall_[firstCall]);
}

// Starts a fresh record in mid-test. Files, open streams, handles, blocks and appended text not
// yet posted all stay, so the module can carry on with what it holds. Call positions taken earlier
// no longer apply, because calls_ and screenAtCall_ must be emptied together to keep their indexes
// matched.
void MemoryHost::ClearRecord() {
    calls_.clear();
    screenAtCall_.clear();
    screen_.clear();
    posted_.clear();
    writeSizes_.clear();
    misuses_.clear();
}

void MemoryHost::Record(std::string op, std::vector<std::string> args) {
    // Must run before Show adds the call's own output, or ScreenFrom would leave out the bytes of
    // the very call it starts at.
    screenAtCall_.push_back(screen_.size());
    calls_.push_back(Call{std::move(op), std::move(args)});
}

void MemoryHost::Show(const std::string& bytes) { screen_ += bytes; }

// Looks the pointer up by value and never dereferences it, so a closed or made-up stream is
// harmless here: it adds a misuse and yields null, which callers turn into their failure result.
MemoryHost::Stream* MemoryHost::FindStream(HostStream* stream) {
    const auto found = streams_.find(stream);
    if (found == streams_.end()) {
        misuses_.push_back("stream the host never opened");
        return nullptr;
    }
    return found->second.get();
}

// --- Caller's screen ---------------------------------------------------------

void MemoryHost::PrintV(const char* pattern, std::va_list values) {
    // Formatted once and reused, since a va_list cannot be walked a second time without a copy.
    const std::string text = host::settings::FormatText(pattern, values);
    Record("Print", {text});
    Show(text);
}

void MemoryHost::PutChar(char character) {
    Record("PutChar", {std::string(1, character)});
    Show(std::string(1, character));
}

void MemoryHost::SetColor(std::uint8_t attribute) {
    Record("SetColor", {std::to_string(attribute)});
}

void MemoryHost::PrepareScreen(std::int16_t first, std::int16_t second) {
    Record("PrepareScreen", {std::to_string(first), std::to_string(second)});
}

// --- Settings ------------------------------------------------------------------

bool MemoryHost::ReadSetting(const char* path, const char* key, char* buffer,
                             std::uint16_t capacity) {
    Record("ReadSetting", {Text(path), Text(key), std::to_string(capacity)});
    const auto file = files.find(path);
    // On either false return the caller's buffer is left untouched, so a default placed there
    // beforehand survives.
    if (file == files.end()) return false;
    const auto value = host::settings::FindSetting(file->second, key);
    if (!value) return false;
    host::settings::PlaceValue(*value, buffer, capacity);
    return true;
}

// --- Log, messages, host actions -----------------------------------------------

void MemoryHost::WriteLogV(std::int16_t level, const char* pattern, std::va_list values) {
    const std::string line = host::settings::FormatText(pattern, values);
    // Keeps the pattern beside the finished line, so a test can match on either. Log text does not
    // reach the screen.
    Record("WriteLog", {std::to_string(level), Text(pattern), line});
}

void MemoryHost::AppendMessageText(const char* text) {
    Record("AppendMessageText", {Text(text)});
    pendingText_ += Text(text);
}

void MemoryHost::PostMessage(const char* sender, const char* recipient, const char* subject,
                             std::uint16_t area, std::uint8_t flags) {
    Record("PostMessage", {Text(sender), Text(recipient), Text(subject), std::to_string(area),
                           std::to_string(flags)});
    // The body is put together now, so later changes to MSGTMP do not alter a posted message. With
    // no such file the body is just the appended text.
    posted_.push_back(PostedMessage{Text(sender), Text(recipient), Text(subject), area, flags,
                                    FileBytes(msgTmpDir + "MSGTMP") + pendingText_});
    // Emptied only after the body has been built; otherwise the next message would begin with this
    // one's text.
    pendingText_.clear();
}

void MemoryHost::RunHostAction(std::int16_t action, const char* name) {
    Record("RunHostAction", {std::to_string(action), Text(name)});
}

// --- The caller's time and record ------------------------------------------------

std::int16_t MemoryHost::MinutesLeft() {
    Record("MinutesLeft", {});
    return minutesLeft;
}

void MemoryHost::AdjustMinutes(std::int16_t minutes) {
    // Only recorded: minutesLeft does not move, so MinutesLeft keeps returning what the test set.
    Record("AdjustMinutes", {std::to_string(minutes)});
}

void MemoryHost::RefreshUser() { Record("RefreshUser", {}); }

// Returns to the module like any other call; nothing is unwound or closed here.
void MemoryHost::ExitModule() { Record("ExitModule", {}); }

// --- Plain file services -----------------------------------------------------------

HostStream* MemoryHost::OpenFile(const char* path, const char* mode) {
    Record("OpenFile", {Text(path), Text(mode)});
    const std::string modeText = Text(mode);
    auto stream = std::make_unique<Stream>();
    stream->path = Text(path);
    if (modeText == "rb") {
        if (failOpenForReading || !files.contains(stream->path)) return nullptr;
    } else if (modeText == "wb") {
        if (failOpenForWriting) return nullptr;
        // Opening for writing creates the file or empties it at once, before any write. The
        // failure switch is tested first, so a refused open leaves the old bytes in place.
        files[stream->path].clear();
        stream->writing = true;
    } else {
        misuses_.push_back("OpenFile with mode " + modeText);
        return nullptr;
    }
    // The address of our own record serves as the opaque stream; the module
    // never looks behind it.
    auto* handle = reinterpret_cast<HostStream*>(stream.get());
    // The handle had to be taken before this move empties the pointer. The Stream itself stays at
    // the same heap address, so the key remains valid until CloseFile erases it.
    streams_[handle] = std::move(stream);
    return handle;
}

std::size_t MemoryHost::ReadFile(void* buffer, std::size_t elementSize, std::size_t count,
                                 HostStream* stream) {
    Record("ReadFile", {std::to_string(elementSize), std::to_string(count)});
    Stream* open = FindStream(stream);
    if (!open || open->writing || elementSize == 0) return 0;
    const auto file = files.find(open->path);
    if (file == files.end()) return 0;
    const std::string& bytes = file->second;
    // The file can have been emptied or rewritten shorter since the last read; without the
    // comparison the unsigned subtraction would wrap to a huge count.
    const std::size_t remaining = bytes.size() > open->position ? bytes.size() - open->position : 0;
    // Counts whole elements only, as fread does. With 10 bytes left, element size 4 and count 5,
    // it gives 2 and the position moves by 8, leaving 2 bytes unread.
    const std::size_t elements = std::min(count, remaining / elementSize);
    std::memcpy(buffer, bytes.data() + open->position, elements * elementSize);
    open->position += elements * elementSize;
    return elements;
}

std::size_t MemoryHost::WriteFile(const void* buffer, std::size_t elementSize, std::size_t count,
                                  HostStream* stream) {
    Record("WriteFile", {std::to_string(elementSize), std::to_string(count)});
    Stream* open = FindStream(stream);
    // The stream is looked up before failWrite is considered, so a bad stream is still noted on a
    // full disk. Refused writes add nothing to writeSizes_.
    if (!open || !open->writing || failWrite) return 0;
    writeSizes_.push_back(elementSize * count);
    files[open->path].append(static_cast<const char*>(buffer), elementSize * count);
    return count;
}

int MemoryHost::CloseFile(HostStream* stream) {
    // Named by its path, so that a test can tell which of two files closed first.
    const auto open = streams_.find(stream);
    Record("CloseFile", {open == streams_.end() ? std::string("(unknown)") : open->second->path});
    // Looked up again through FindStream for its side effect of noting the misuse. The path was
    // recorded above because erasing the stream destroys it.
    if (!FindStream(stream)) return -1;
    streams_.erase(stream);
    return 0;
}

int MemoryHost::CreateFile(const char* path, int permission) {
    Record("CreateFile", {Text(path), std::to_string(permission)});
    if (failCreateFile) return -1;
    files[Text(path)].clear();
    // Numbers only go up and are not reused, so a handle used after CloseHandle is caught even
    // when newer files are open.
    const int handle = nextHandle_++;
    handles_[handle] = Text(path);
    return handle;
}

int MemoryHost::WriteHandle(int handle, const void* buffer, unsigned count) {
    Record("WriteHandle", {std::to_string(handle), std::to_string(count)});
    const auto found = handles_.find(handle);
    if (found == handles_.end()) {
        misuses_.push_back("WriteHandle on a handle the host never gave out");
        return -1;
    }
    if (failWrite) return -1;
    files[found->second].append(static_cast<const char*>(buffer), count);
    return static_cast<int>(count);
}

int MemoryHost::CloseHandle(int handle) {
    Record("CloseHandle", {std::to_string(handle)});
    if (handles_.erase(handle) == 0) {
        misuses_.push_back("CloseHandle on a handle the host never gave out");
        return -1;
    }
    return 0;
}

int MemoryHost::DeleteFile(const char* path) {
    Record("DeleteFile", {Text(path)});
    return files.erase(Text(path)) ? 0 : -1;
}

// Answers 0 when the file is there and -1 when it is not, so the result must not be read as a
// boolean.
int MemoryHost::FileExists(const char* path) {
    Record("FileExists", {Text(path)});
    return files.contains(Text(path)) ? 0 : -1;
}

// --- Numbers and memory ----------------------------------------------------------------

std::int16_t MemoryHost::DecimalToNumber(const char* text) {
    Record("DecimalToNumber", {Text(text)});
    return host::settings::DecimalToNumber(text);
}

void* MemoryHost::Allocate(std::size_t count, std::size_t elementSize) {
    Record("Allocate", {std::to_string(count), std::to_string(elementSize)});
    if (failAllocate) return nullptr;
    // make_unique zeroes the array, so the module gets cleared memory as from calloc. The minimum
    // of 1 gives a request for 0 elements a real block that also has to be released.
    auto block = std::make_unique<unsigned char[]>(std::max<std::size_t>(count * elementSize, 1));
    void* address = block.get();
    blocks_[address] = std::move(block);
    return address;
}

void MemoryHost::Release(void* block) {
    Record("Release", {});
    // Erasing the entry frees the memory. A second release of the same block counts as a misuse,
    // and so does releasing null, unlike free.
    if (blocks_.erase(block) == 0) misuses_.push_back("Release of a block the host never gave out");
}

}  // namespace tolvane::testing
