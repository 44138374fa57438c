#include "core/enforce/notifications.h"

#include <string>

#include "core/enforce/change_notices.h"

namespace tolvane {
namespace {

// The copy moves the template through one block of this size, whatever the
// template's size.
constexpr std::size_t kCopyBufferSize = 4096;

constexpr char kSender[] = "TOLVANE";
constexpr std::uint8_t kMessageFlags = 1;

void CopyBlocks(HostServices& host, void* buffer, HostStream* from, HostStream* to) {
    // A failed read ends the copy as the end of the template does.
    for (std::size_t count = host.ReadFile(buffer, 1, kCopyBufferSize, from); count != 0;
         count = host.ReadFile(buffer, 1, kCopyBufferSize, from)) {
        host.WriteFile(buffer, 1, count, to);
    }
}

// The caller is told whatever became of the body file: the host posts what
// it finds, and the trailer goes with it.
void Notify(HostServices& host, const HostData& data, const RatioSettings& settings, const ChangeNotice& notice) {
    const std::string recipientName = CurrentUser(data).Name();
    CopyMessageTemplate(host, data, notice.templateName);
    host.AppendMessageText(settings.MessageTrailer.c_str());
    host.PostMessage(kSender, recipientName.c_str(), notice.subject, settings.MSGAREA, kMessageFlags);
}

}  // namespace

CopyResult CopyMessageTemplate(HostServices& host, const HostData& data, const char* templateName) {
    const std::string templatePath = std::string(data.systemDir) + templateName;
    HostStream* source = host.OpenFile(templatePath.c_str(), "rb");
    if (!source) return CopyResult::kTemplateUnreadable;

    const std::string bodyPath = std::string(data.msgTmpDir) + "MSGTMP";
    HostStream* body = host.OpenFile(bodyPath.c_str(), "wb");
    if (!body) {
        host.CloseFile(source);
        return CopyResult::kBodyUnwritable;
    }

    void* buffer = host.Allocate(kCopyBufferSize, 1);
    if (!buffer) {
        // The body file was emptied by opening it; an empty body would pass
        // for a copied template, so it goes.
        host.CloseFile(body);
        host.CloseFile(source);
        host.DeleteFile(bodyPath.c_str());
        return CopyResult::kNoMemory;
    }

    CopyBlocks(host, buffer, source, body);
    host.Release(buffer);
    host.CloseFile(source);
    host.CloseFile(body);
    return CopyResult::kCopied;
}

void NotifyRatioRestored(HostServices& host, const HostData& data, const RatioSettings& settings) {
    Notify(host, data, settings, kRaiseNotice);
}

void NotifyRatioExceeded(HostServices& host, const HostData& data, const RatioSettings& settings) {
    Notify(host, data, settings, kLowerNotice);
}

}  // namespace tolvane
