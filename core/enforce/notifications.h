// The notification messages that announce a change of level.
#pragma once

#include <cstdint>

#include "core/config/ratio_settings.h"
#include "core/services/record_views.h"
#include "core/services/host_services.h"

namespace tolvane {

// Results of CopyMessageTemplate.
enum class CopyResult : std::uint16_t {
    kCopied = 0,
    kTemplateUnreadable = 1,
    kBodyUnwritable = 2,
    kNoMemory = 3,
};

// Copies the template `templateName` of SystemDir byte for byte into MSGTMP
// of MsgTmpDir, through one 4096-byte buffer from the host.
CopyResult CopyMessageTemplate(HostServices& host, const HostData& data, const char* templateName);

void NotifyRatioRestored(HostServices& host, const HostData& data, const RatioSettings& settings);
void NotifyRatioExceeded(HostServices& host, const HostData& data, const RatioSettings& settings);

}  // namespace tolvane
