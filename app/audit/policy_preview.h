// One ratio policy - a TOLVANE.INI and a limits table - and the module's
// preview of each caller's next run under it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/lent_records.h"
#include "tolvane/tolvane.h"

namespace tolvane::audit {

class PolicyPreview {
public:
    // `iniText` is TOLVANE.INI's text, or nullopt when there is none;
    // `directories` are lent to the module as a run lends them.
    PolicyPreview(TolvanePreviewFn preview, std::optional<std::string> iniText,
                  std::vector<records::LimitValues> limits, records::HostDirectories directories);
    ~PolicyPreview();
    PolicyPreview(const PolicyPreview&) = delete;
    PolicyPreview& operator=(const PolicyPreview&) = delete;

    // What the next run does to `caller`, who has `minutesLeft` minutes
    // left. Throws HostError when the module refuses to preview.
    // REQUIRES: caller fits the user record, as HostRecords requires.
    TolvanePreview Preview(const records::CallerValues& caller, std::int16_t minutesLeft);

private:
    struct Settings;

    TolvanePreviewFn preview_;
    std::unique_ptr<Settings> settings_;
    std::vector<records::LimitValues> limits_;
    records::HostRecords records_;
};

}  // namespace tolvane::audit
