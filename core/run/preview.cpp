#include "core/run/preview.h"

namespace tolvane {

RunPreview PreviewRun(const HostData& data, SettingsSource& source, std::int16_t minutesLeft) {
    const std::optional<RatioSettings> settings = ReadRatioSettings(source);
    return PreviewRun(data, settings ? &*settings : nullptr, minutesLeft);
}

RunPreview PreviewRun(const HostData& data, const RatioSettings* settings, std::int16_t minutesLeft) {
    RunPreview preview{PlanRun(data, settings), std::nullopt};  // the plan made in place, not copied in
    preview.minutesChange = MinutesChange(preview.decision, minutesLeft);
    return preview;
}

}  // namespace tolvane
