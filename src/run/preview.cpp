/*
 * Builds a run's outcome in one pass: settings first, then standing, level decision and minutes
 * change, each computed from results before it.
 */
#include "run/preview.h"

namespace tolvane {

RunPreview PreviewRun(const HostData& data, SettingsSource& source, std::int16_t minutesLeft) {
    RunPreview preview;
    std::optional<RatioSettings> settings = ReadRatioSettings(source);
    if (!settings) return preview;
    preview.hasSettings = true;
    // The move may empty the optional's trailer text, so later steps read preview.settings
    // instead.
    preview.settings = std::move(*settings);
    preview.standing = FindRatioStanding(data, preview.settings);
    preview.decision = DecideLevelChange(preview.standing, preview.settings,
                                         CurrentUser(data).SecurityLevel(), Limits(data));
    preview.minutesChange = MinutesChange(preview.decision, minutesLeft);
    return preview;
}

}  // namespace tolvane
