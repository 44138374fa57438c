#include "core/config/ratio_settings.h"

#include <cstring>
#include <string>

namespace tolvane {
namespace {

// Put into the value buffer after each value read, so that the next key's
// value is read into a blank buffer.
constexpr char kBlankValue[] = "        ";

// The tear line is the value between these two: "\r\n\r\n \xC4\xC4\xC4 %s \xC4\xC4\xC4".
constexpr char kTrailerOpening[] = "\r\n\r\n \xC4\xC4\xC4 ";
constexpr char kTrailerClosing[] = " \xC4\xC4\xC4";

// The host's settings reader on the one file TOLVANE.INI.
class HostSettingsSource final : public SettingsSource {
public:
    HostSettingsSource(HostServices& host, std::string path) : host_(host), path_(std::move(path)) {}

    bool Exists() override { return host_.FileExists(path_.c_str()) != -1; }
    bool Lookup(const char* key, char* buffer, std::uint16_t capacity) override {
        return host_.ReadSetting(path_.c_str(), key, buffer, capacity);
    }
    std::int16_t DecimalToNumber(const char* text) override { return host_.DecimalToNumber(text); }

private:
    HostServices& host_;
    std::string path_;
};

class SettingsReader {
public:
    explicit SettingsReader(SettingsSource& source) : source_(source) {
        std::memcpy(value_, kBlankValue, sizeof kBlankValue);
    }

    // The low 16 bits of the key's decimal value, or nothing when the key is
    // missing.
    std::optional<std::uint16_t> ReadNumber(const IniKey& key) {
        if (!source_.Lookup(key.name, value_, key.capacity)) return std::nullopt;
        const auto number = static_cast<std::uint16_t>(source_.DecimalToNumber(value_));
        std::memcpy(value_, kBlankValue, sizeof kBlankValue);
        return number;
    }

    // The tear line in its finished form, or the empty text when TEARLINE is
    // missing.
    std::string ReadTrailer(const IniKey& key) {
        char tearLine[kTearLineCapacity] = {};
        if (!source_.Lookup(key.name, tearLine, key.capacity)) return {};
        // The pattern's text around the value, cut to the trailer's capacity
        // as formatting it into that buffer would cut it.
        std::string trailer = kTrailerOpening;
        trailer += tearLine;
        trailer += kTrailerClosing;
        if (trailer.size() >= kMessageTrailerCapacity) trailer.resize(kMessageTrailerCapacity - 1);
        return trailer;
    }

private:
    SettingsSource& source_;
    char value_[sizeof kBlankValue];
};

constexpr bool EveryValueFitsItsBuffer() {
    for (const IniKey& key : kIniKeys)
        if (key.capacity > (key.IsNumber() ? sizeof kBlankValue : kTearLineCapacity)) return false;
    return true;
}
static_assert(EveryValueFitsItsBuffer());

}  // namespace

std::optional<RatioSettings> ReadRatioSettings(SettingsSource& source) {
    if (!source.Exists()) return std::nullopt;

    RatioSettings settings;
    SettingsReader reader(source);
    for (const IniKey& key : kIniKeys) {
        if (!key.IsNumber()) settings.MessageTrailer = reader.ReadTrailer(key);
        else if (const auto bits = reader.ReadNumber(key)) StoreSetting(settings, key, *bits);
    }
    return settings;
}

void StoreSetting(RatioSettings& settings, const IniKey& key, std::uint16_t bits) {
    const auto tierIndex = [&] { return static_cast<std::size_t>(key.tier - 1); };
    switch (key.kind) {
        case IniKeyKind::kLevel: settings.SECURITY[tierIndex()] = static_cast<std::int16_t>(bits); break;
        // A file ratio is never negative: its 16 bits widen without sign.
        case IniKeyKind::kFileRatio: settings.FILERATIO[tierIndex()] = bits; break;
        case IniKeyKind::kArea: settings.MSGAREA = bits; break;
        case IniKeyKind::kTearLine: break;
    }
}

std::optional<RatioSettings> LoadRatioSettings(HostServices& host, const HostData& data) {
    HostSettingsSource source(host, Config(data).PexDir() + kIniFileName);
    return ReadRatioSettings(source);
}

void ShowMissingIniScreen(HostServices& host) {
    host.Print("\x0C\n\x01 ERROR\x07:\x02 TOLVANE.INI \x03" "COULD NOT BE LOCATED\n");
    host.Print("\x01 CHECK IF THE INI FILE EXISTS!!\n\x03 AND MAKE SURE IT IS IN THE PEX DIRECTORY.\x09\x0C");
}

}  // namespace tolvane
