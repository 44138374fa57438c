#include "audit/policy_preview.h"

#include <array>
#include <cstring>

#include "host_error.h"
#include "settings/settings_text.h"

namespace tolvane::audit {

// TOLVANE.INI read once: the module asks for the same few keys for every
// caller, so each answer is kept by the address of the key text it came
// with (the module's own constant), and the text is searched only the first
// time a key is asked for.
struct PolicyPreview::Settings {
    std::string text;
    struct Answer {
        const char* key = nullptr;
        std::optional<std::string> value;
    };
    std::array<Answer, 16> answers{};
    std::size_t answered = 0;

    const std::optional<std::string>& Find(const char* key) {
        for (std::size_t i = 0; i < answered; ++i)
            if (answers[i].key == key) return answers[i].value;
        Answer answer{key, settings::FindSetting(text, key)};
        if (answered == answers.size()) {
            answers[0] = std::move(answer);
            return answers[0].value;
        }
        answers[answered] = std::move(answer);
        return answers[answered++].value;
    }

    static int Lookup(void* context, const char* key, char* buffer, std::uint16_t capacity) {
        const std::optional<std::string>& value = static_cast<Settings*>(context)->Find(key);
        if (!value) return 0;
        settings::PlaceValue(*value, buffer, capacity);
        return 1;
    }
};

PolicyPreview::PolicyPreview(TolvanePreviewFn preview, std::optional<std::string> iniText,
                             std::vector<records::LimitValues> limits, records::HostDirectories directories)
    : preview_(preview),
      settings_(iniText ? std::make_unique<Settings>(Settings{std::move(*iniText)}) : nullptr),
      limits_(std::move(limits)),
      records_(records::CallerValues{}, limits_, 1, std::move(directories)) {}

PolicyPreview::~PolicyPreview() = default;

TolvanePreview PolicyPreview::Preview(const records::CallerValues& caller, std::int16_t minutesLeft) {
    records_.PutCaller(caller);
    TolvanePreview out{};
    out.size = sizeof out;
    const int result = preview_(&records_.Data(), minutesLeft, settings_ ? &Settings::Lookup : nullptr,
                                settings_.get(), &out);
    if (result != TOLVANE_OK) throw HostError("the module refused to preview a run (result " + std::to_string(result) + ")");
    return out;
}

}  // namespace tolvane::audit
