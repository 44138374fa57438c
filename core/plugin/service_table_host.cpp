#include "service_table_host.h"

#include <cstddef>

namespace tolvane {
namespace {

// The host's TolvaneFile and the core's HostStream are the same opaque
// handle seen from either side; neither side looks inside it.
TolvaneFile* ToFile(HostStream* stream) { return reinterpret_cast<TolvaneFile*>(stream); }
HostStream* ToStream(TolvaneFile* file) { return reinterpret_cast<HostStream*>(file); }

// Every pointer from print to the end of version 1 is a slot of version 1.
constexpr std::size_t kV1SlotCount =
    (TOLVANE_SERVICES_V1_SIZE - offsetof(TolvaneServices, print)) / sizeof(void (*)());

template <typename... Slots>
bool AllV1SlotsSet(Slots... slots) {
    // A slot added to version 1 but missing from this list would go
    // unchecked and be called as NULL.
    static_assert(sizeof...(Slots) == kV1SlotCount, "list every version 1 slot");
    return ((slots != nullptr) && ...);
}

}  // namespace

void ServiceTableHost::PrintV(const char* pattern, std::va_list values) {
    table_.print(table_.context, pattern, values);
}

void ServiceTableHost::PutChar(char character) { table_.put_char(table_.context, character); }

void ServiceTableHost::SetColor(std::uint8_t attribute) {
    table_.set_color(table_.context, attribute);
}

void ServiceTableHost::PrepareScreen(std::int16_t first, std::int16_t second) {
    table_.prepare_screen(table_.context, first, second);
}

bool ServiceTableHost::ReadSetting(const char* path, const char* key, char* buffer,
                                   std::uint16_t capacity) {
    return table_.read_setting(table_.context, path, key, buffer, capacity) != 0;
}

void ServiceTableHost::WriteLogV(std::int16_t level, const char* pattern, std::va_list values) {
    table_.write_log(table_.context, level, pattern, values);
}

void ServiceTableHost::AppendMessageText(const char* text) {
    table_.append_message_text(table_.context, text);
}

void ServiceTableHost::PostMessage(const char* sender, const char* recipient, const char* subject,
                                   std::uint16_t area, std::uint8_t flags) {
    table_.post_message(table_.context, sender, recipient, subject, area, flags);
}

void ServiceTableHost::RunHostAction(std::int16_t action, const char* name) {
    table_.run_host_action(table_.context, action, name);
}

std::int16_t ServiceTableHost::MinutesLeft() { return table_.minutes_left(table_.context); }

void ServiceTableHost::AdjustMinutes(std::int16_t minutes) {
    table_.adjust_minutes(table_.context, minutes);
}

void ServiceTableHost::RefreshUser() { table_.refresh_user(table_.context); }

void ServiceTableHost::ExitModule() { table_.exit_module(table_.context); }

HostStream* ServiceTableHost::OpenFile(const char* path, const char* mode) {
    return ToStream(table_.open_file(table_.context, path, mode));
}

std::size_t ServiceTableHost::ReadFile(void* buffer, std::size_t elementSize, std::size_t count,
                                       HostStream* stream) {
    return table_.read_file(table_.context, buffer, elementSize, count, ToFile(stream));
}

std::size_t ServiceTableHost::WriteFile(const void* buffer, std::size_t elementSize,
                                        std::size_t count, HostStream* stream) {
    return table_.write_file(table_.context, buffer, elementSize, count, ToFile(stream));
}

int ServiceTableHost::CloseFile(HostStream* stream) {
    return table_.close_file(table_.context, ToFile(stream));
}

int ServiceTableHost::CreateFile(const char* path, int permission) {
    return table_.create_file(table_.context, path, permission);
}

int ServiceTableHost::WriteHandle(int handle, const void* buffer, unsigned count) {
    return table_.write_handle(table_.context, handle, buffer, count);
}

int ServiceTableHost::CloseHandle(int handle) {
    return table_.close_handle(table_.context, handle);
}

int ServiceTableHost::DeleteFile(const char* path) {
    return table_.delete_file(table_.context, path);
}

int ServiceTableHost::FileExists(const char* path) {
    return table_.file_exists(table_.context, path);
}

std::int16_t ServiceTableHost::DecimalToNumber(const char* text) {
    return table_.decimal_to_number(table_.context, text);
}

void* ServiceTableHost::Allocate(std::size_t count, std::size_t elementSize) {
    return table_.allocate(table_.context, count, elementSize);
}

void ServiceTableHost::Release(void* block) { table_.release(table_.context, block); }

bool HasEveryV1Slot(const TolvaneServices& t) {
    return AllV1SlotsSet(t.print, t.put_char, t.set_color, t.prepare_screen, t.read_setting,
                         t.write_log, t.append_message_text, t.post_message, t.run_host_action,
                         t.minutes_left, t.adjust_minutes, t.refresh_user, t.exit_module,
                         t.open_file, t.read_file, t.write_file, t.close_file, t.create_file,
                         t.write_handle, t.close_handle, t.delete_file, t.file_exists,
                         t.decimal_to_number, t.allocate, t.release);
}

}  // namespace tolvane
