// HostServices: every operation the TOLVANE module asks of its host.
//
// The module does no I/O of its own. Each text it shows, each file it opens,
// each log line, message, time change and block of working memory goes
// through one of these operations, so that a host of any kind - the bundled
// host program, a C host behind the plug-in table, or the in-memory host of
// the tests - can run it, and a test can make any of these operations fail.
//
// Thread safety: the module calls these on the host's one thread, and each
// operation returns before the module goes on.
//
// Texts are NUL-terminated CP437 byte strings. Directory texts end with the
// path separator, and paths are a directory text followed by a file name.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace tolvane {

// A file stream of the host's, opened by OpenFile. Opaque to the module.
struct HostStream;

class HostServices {
public:
    virtual ~HostServices() = default;

    // --- Caller's screen ---------------------------------------------------

    // Shows printf-style formatted text. In the text, the bytes 0x01-0x07
    // choose colours and take no column, 0x09 waits for Enter, 0x0A starts a
    // new line, 0x0C clears the screen and 0x13 takes no column.
    [[gnu::format(printf, 2, 3)]] void Print(const char* pattern, ...);
    virtual void PrintV(const char* pattern, std::va_list values) = 0;

    virtual void PutChar(char character) = 0;

    // Later text is shown in this PC text attribute (bits 0-3 foreground,
    // 4-6 background, 7 blink) until the next change.
    virtual void SetColor(std::uint8_t attribute) = 0;

    // The module calls this with 1, 1 before drawing; the host may use it to
    // reset the screen state.
    virtual void PrepareScreen(std::int16_t first, std::int16_t second) = 0;

    // --- Settings ------------------------------------------------------------

    // Looks `key` up by name in the settings file at `path`. When present,
    // places its value text with its NUL within `capacity` bytes of `buffer`
    // and returns true. Otherwise returns false and leaves the buffer alone.
    // REQUIRES: capacity >= 1 and buffer holds at least capacity bytes.
    virtual bool ReadSetting(const char* path, const char* key, char* buffer,
                             std::uint16_t capacity) = 0;

    // --- Log, messages, host actions -----------------------------------------

    // Writes one printf-style formatted line to the host's log.
    [[gnu::format(printf, 3, 4)]] void WriteLog(std::int16_t level, const char* pattern, ...);
    virtual void WriteLogV(std::int16_t level, const char* pattern, std::va_list values) = 0;

    // Adds text to the end of the body of the next posted message.
    virtual void AppendMessageText(const char* text) = 0;

    // Posts a message whose body is the file MSGTMP in the host's message
    // directory followed by every text appended since the last post.
    virtual void PostMessage(const char* sender, const char* recipient, const char* subject,
                             std::uint16_t area, std::uint8_t flags) = 0;

    virtual void RunHostAction(std::int16_t action, const char* name) = 0;

    // --- The caller's time and record ----------------------------------------

    virtual std::int16_t MinutesLeft() = 0;
    virtual void AdjustMinutes(std::int16_t minutes) = 0;

    // The module changed the caller's record; the host takes it up again.
    virtual void RefreshUser() = 0;

    // Tells the host that the run ends early. The host returns from it; the
    // module then returns 0 from its main entry without calling
    // the host again.
    virtual void ExitModule() = 0;

    // --- Plain file services ---------------------------------------------------

    // Opens a stream in mode "rb" or "wb" ("wb" creates or empties the file).
    // Returns nullptr on failure.
    virtual HostStream* OpenFile(const char* path, const char* mode) = 0;

    // Move up to `count` elements of `elementSize` bytes; return the number
    // of whole elements moved (0 at the end of the file or on failure).
    virtual std::size_t ReadFile(void* buffer, std::size_t elementSize, std::size_t count,
                                 HostStream* stream) = 0;
    virtual std::size_t WriteFile(const void* buffer, std::size_t elementSize, std::size_t count,
                                  HostStream* stream) = 0;
    virtual int CloseFile(HostStream* stream) = 0;

    // Creates or empties `path` for writing; permission 0x80 makes it
    // writable. Returns a handle, or -1 on failure.
    virtual int CreateFile(const char* path, int permission) = 0;
    // Returns the number of bytes written, or -1.
    virtual int WriteHandle(int handle, const void* buffer, unsigned count) = 0;
    virtual int CloseHandle(int handle) = 0;

    // Returns 0 when the file was removed, -1 otherwise.
    virtual int DeleteFile(const char* path) = 0;

    // Returns 0 when a file exists at `path`, -1 when it is missing.
    virtual int FileExists(const char* path) = 0;

    // --- Numbers and memory ------------------------------------------------------

    // Decimal text to a number; returns the low 16 bits of its value.
    virtual std::int16_t DecimalToNumber(const char* text) = 0;

    // Returns a block of `count` elements of `elementSize` bytes, or nullptr
    // when there is no memory. Release gives the block back.
    virtual void* Allocate(std::size_t count, std::size_t elementSize) = 0;
    virtual void Release(void* block) = 0;
};

}  // namespace tolvane
