#include "core/services/host_services.h"

namespace tolvane {

void HostServices::Print(const char* pattern, ...) {
    std::va_list values;
    va_start(values, pattern);
    PrintV(pattern, values);
    va_end(values);
}

void HostServices::WriteLog(std::int16_t level, const char* pattern, ...) {
    std::va_list values;
    va_start(values, pattern);
    WriteLogV(level, pattern, values);
    va_end(values);
}

}  // namespace tolvane
