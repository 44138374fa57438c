// ServiceTableHost: the module's HostServices over a host's C service table.
//
// The module core is written against tolvane::HostServices; a host that loads
// the shared object hands over a TolvaneServices of C function pointers
// instead. This adapter forwards each operation to its slot, with the host's
// context pointer first, and maps the core's HostStream to the host's
// TolvaneFile. It adds no behaviour of its own.
//
// A slot added after version 1 is optional: the table the adapter is given
// is the module's own copy, zeroed past what the host filled, so such a slot
// reads as NULL when the host's table is too short for it, and its operation
// must test it before each call.
#pragma once

#include "core/services/record_views.h"
#include "host_data_block.h"
#include "core/services/host_services.h"
#include "tolvane/tolvane.h"

namespace tolvane {

class ServiceTableHost final : public HostServices {
public:
    // REQUIRES: every version 1 slot of `table` is set (see HasEveryV1Slot);
    // `table` outlives the adapter.
    explicit ServiceTableHost(const TolvaneServices& table) : table_(table) {}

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
    const TolvaneServices& table_;
};

// True when none of the version 1 slots is NULL.
bool HasEveryV1Slot(const TolvaneServices& table);

}  // namespace tolvane
