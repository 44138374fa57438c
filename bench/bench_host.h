// BenchHost: the least a host must do for a whole run, kept in memory, so
// that the figures are the module's own cost and not a recorder's. It keeps
// files as a map from path to bytes, formats what is printed, reads settings
// with the host's syntax and counts the largest block the module asks for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/services/host_services.h"
#include "host/settings/format_text.h"
#include "host/settings/settings_text.h"

namespace tolvane::bench {

class BenchHost final : public HostServices {
public:
    // The benchmark fills this before a run; a path that is absent here counts as a missing file.
    std::map<std::string, std::string> files;
    std::size_t screenBytes = 0;
    // A high-water mark that is never reset, so it covers every run made on the same host.
    std::size_t largestBlock = 0;

    void PrintV(const char* pattern, std::va_list values) override {
        screenBytes += host::settings::FormatText(pattern, values).size();
    }
    void PutChar(char) override { ++screenBytes; }
    void SetColor(std::uint8_t) override {}
    void PrepareScreen(std::int16_t, std::int16_t) override {}
    bool ReadSetting(const char* path, const char* key, char* buffer,
                     std::uint16_t capacity) override {
        const auto file = files.find(path);
        if (file == files.end()) return false;
        const auto value = host::settings::FindSetting(file->second, key);
        if (!value) return false;
        host::settings::PlaceValue(*value, buffer, capacity);
        return true;
    }
    void WriteLogV(std::int16_t, const char* pattern, std::va_list values) override {
        log_ += host::settings::FormatText(pattern, values);
    }
    void AppendMessageText(const char* text) override { body_ += text; }
    void PostMessage(const char*, const char*, const char*, std::uint16_t, std::uint8_t) override {
        body_.clear();
    }
    void RunHostAction(std::int16_t, const char*) override {}
    std::int16_t MinutesLeft() override { return 60; }
    void AdjustMinutes(std::int16_t) override {}
    void RefreshUser() override {}
    void ExitModule() override {}

    HostStream* OpenFile(const char* path, const char* mode) override {
        const bool writing = mode[0] == 'w';
        if (!writing && !files.contains(path)) return nullptr;
        if (writing) files[path].clear();
        auto stream = std::make_unique<Stream>(Stream{&files[path], 0});
        HostStream* handle = reinterpret_cast<HostStream*>(stream.get());
        streams_[handle] = std::move(stream);
        return handle;
    }
    std::size_t ReadFile(void* buffer, std::size_t elementSize, std::size_t count,
                         HostStream* handle) override {
        Stream& stream = *streams_.at(handle);
        const std::size_t elements =
            std::min(count, (stream.bytes->size() - stream.position) / elementSize);
        std::copy_n(stream.bytes->data() + stream.position, elements * elementSize,
                    static_cast<char*>(buffer));
        stream.position += elements * elementSize;
        return elements;
    }
    std::size_t WriteFile(const void* buffer, std::size_t elementSize, std::size_t count,
                          HostStream* handle) override {
        streams_.at(handle)->bytes->append(static_cast<const char*>(buffer), elementSize * count);
        return count;
    }
    int CloseFile(HostStream* handle) override { return streams_.erase(handle) == 1 ? 0 : -1; }
    int CreateFile(const char* path, int) override {
        files[path].clear();
        return 5;
    }
    int WriteHandle(int, const void*, unsigned count) override { return static_cast<int>(count); }
    int CloseHandle(int) override { return 0; }
    int DeleteFile(const char* path) override { return files.erase(path) == 1 ? 0 : -1; }
    int FileExists(const char* path) override { return files.contains(path) ? 0 : -1; }
    std::int16_t DecimalToNumber(const char* text) override {
        return host::settings::DecimalToNumber(text);
    }
    void* Allocate(std::size_t count, std::size_t elementSize) override {
        largestBlock = std::max(largestBlock, count * elementSize);
        return ::operator new(count * elementSize);
    }
    void Release(void* block) override { ::operator delete(block); }

private:
    struct Stream {
        // Points into `files`, whose entries keep their address while other paths come and go; the
        // entry must outlive the open stream.
        std::string* bytes;
        std::size_t position;
    };
    std::map<HostStream*, std::unique_ptr<Stream>> streams_;
    std::string log_;
    std::string body_;
};

}  // namespace tolvane::bench
