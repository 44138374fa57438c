// MemoryHost: a whole host in memory, for running the module in tests.
//
// It keeps a file system as a map from path to bytes, reads settings from the
// INI texts in that map with the host's own settings syntax, hands out and
// takes back blocks of memory, and records every call the module makes, in
// order and with its arguments. Everything the caller would see (Print's
// formatted bytes and PutChar's bytes) is also kept as one byte string, the
// screen, so a test can compare it byte for byte.
//
// Each failure the module has to live with is one switch below; set it
// before the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/services/host_services.h"

namespace tolvane::testing {

// One call the module made, with its arguments as text: numbers in decimal,
// texts as they came (Print: its formatted bytes).
struct Call {
    std::string op;
    std::vector<std::string> args;

    bool operator==(const Call&) const = default;
};
void PrintTo(const Call& call, std::ostream* out);

// A message as the host posted it: the MSGTMP bytes at the moment of the
// post followed by the texts appended since the post before.
struct PostedMessage {
    std::string sender;
    std::string recipient;
    std::string subject;
    std::uint16_t area = 0;
    std::uint8_t flags = 0;
    std::string body;
};

class MemoryHost : public HostServices {
public:
    MemoryHost();
    ~MemoryHost() override;
    MemoryHost(const MemoryHost&) = delete;
    MemoryHost& operator=(const MemoryHost&) = delete;

    // --- Switches: one per failure ------------------------------------------
    bool failCreateFile = false;     // CreateFile returns -1
    bool failOpenForReading = false; // OpenFile(path, "rb") gives no stream
    bool failOpenForWriting = false; // OpenFile(path, "wb") gives no stream
    bool failAllocate = false;       // Allocate gives no memory
    bool failWrite = false;          // WriteFile writes nothing (0), WriteHandle gives -1: a full disk
    std::int16_t minutesLeft = 60;   // what MinutesLeft returns

    // Where PostMessage takes the body file MSGTMP from; the same text as
    // the HostData's MsgTmpDir.
    std::string msgTmpDir = "C:/BBS/MSG/";

    // --- The file system -----------------------------------------------------
    std::map<std::string, std::string> files;

    void PutFile(const std::string& path, std::string bytes) { files[path] = std::move(bytes); }
    bool HasFile(const std::string& path) const { return files.contains(path); }
    // The bytes of `path`; empty when there is no such file.
    std::string FileBytes(const std::string& path) const;

    // --- What the module did -------------------------------------------------
    const std::vector<Call>& Calls() const { return calls_; }
    // The calls of one operation, in order.
    std::vector<Call> CallsTo(const std::string& op) const;
    std::size_t CountOf(const std::string& op) const;
    // The operation names in call order, optionally only those in `only`.
    std::vector<std::string> Ops(const std::vector<std::string>& only = {}) const;

    // Every byte the caller was shown, in order.
    const std::string& Screen() const { return screen_; }
    // The screen bytes from the call at position `firstCall` of Calls() on.
    std::string ScreenFrom(std::size_t firstCall) const;

    const std::vector<PostedMessage>& Posted() const { return posted_; }

    // Bytes moved by each WriteFile call, in order.
    const std::vector<std::size_t>& WriteFileSizes() const { return writeSizes_; }

    std::size_t OpenStreamCount() const { return streams_.size(); }
    std::size_t OpenHandleCount() const { return handles_.size(); }
    std::size_t OutstandingBlocks() const { return blocks_.size(); }
    // Calls that broke the host's contract: a stream, handle or block the
    // host never gave out, or a mode it does not know. Empty when all is well.
    const std::vector<std::string>& Misuses() const { return misuses_; }

    void ClearRecord();

    // --- HostServices ----------------------------------------------------------
    void PrintV(const char* pattern, std::va_list values) override;
    void PutChar(char character) override;
    void SetColor(std::uint8_t attribute) override;
    void PrepareScreen(std::int16_t first, std::int16_t second) override;
    bool ReadSetting(const char* path, const char* key, char* buffer,
                     std::uint16_t capacity) override;
    void WriteLogV(std::int16_t level, const char* pattern, std::va_list values) override;
    void AppendMessageText(const char* text) override;
    void PostMessage(const char* sender, const char* recipient, const char* subject,
                     std::uint16_t area, std::uint8_t flags) override;
    void RunHostAction(std::int16_t action, const char* name) override;
    std::int16_t MinutesLeft() override;
    void AdjustMinutes(std::int16_t minutes) override;
    void RefreshUser() override;
    void ExitModule() override;
    HostStream* OpenFile(const char* path, const char* mode) override;
    std::size_t ReadFile(void* buffer, std::size_t elementSize, std::size_t count,
                         HostStream* stream) override;
    std::size_t WriteFile(const void* buffer, std::size_t elementSize, std::size_t count,
                          HostStream* stream) override;
    int CloseFile(HostStream* stream) override;
    int CreateFile(const char* path, int permission) override;
    int WriteHandle(int handle, const void* buffer, unsigned count) override;
    int CloseHandle(int handle) override;
    int DeleteFile(const char* path) override;
    int FileExists(const char* path) override;
    std::int16_t DecimalToNumber(const char* text) override;
    void* Allocate(std::size_t count, std::size_t elementSize) override;
    void Release(void* block) override;

private:
    struct Stream {
        std::string path;
        bool writing = false;
        std::size_t position = 0;
    };

    void Record(std::string op, std::vector<std::string> args);
    void Show(const std::string& bytes);
    Stream* FindStream(HostStream* stream);

    std::vector<Call> calls_;
    std::vector<std::size_t> screenAtCall_;  // screen size before each call
    std::string screen_;
    std::string pendingText_;
    std::vector<PostedMessage> posted_;
    std::vector<std::size_t> writeSizes_;
    std::map<HostStream*, std::unique_ptr<Stream>> streams_;
    std::map<int, std::string> handles_;  // handle -> path
    int nextHandle_ = 5;
    std::map<void*, std::unique_ptr<unsigned char[]>> blocks_;
    std::vector<std::string> misuses_;
};

}  // namespace tolvane::testing
