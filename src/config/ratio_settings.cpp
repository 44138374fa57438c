#include "config/ratio_settings.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "host/main_entry.h"

namespace tolvane {
namespace {

// The capacities the host's settings reader is given; they bound what a
// value can hold, so they are part of how TOLVANE.INI is read.
constexpr std::uint16_t kValueCapacity = 6;
constexpr std::uint16_t kTearLineCapacity = 60;

// Put into the value buffer after each value read, so that the next key's
// value is read into a blank buffer.
constexpr char kBlankValue[] = "        ";

constexpr char kTrailerPattern[] = "\r\n\r\n \xC4\xC4\xC4 %s \xC4\xC4\xC4";

void ShowMissingIniScreen(HostServices& host) {
    host.Print("\x0C\n\x01 ERROR\x07:\x02 TOLVANE.INI \x03" "COULD NOT BE LOCATED\n");
    host.Print("\x01 CHECK IF THE INI FILE EXISTS!!\n\x03 AND MAKE SURE IT IS IN THE PEX DIRECTORY.\x09\x0C");
}

class SettingsReader {
public:
    SettingsReader(HostServices& host, std::string path) : host_(host), path_(std::move(path)) {
        std::memcpy(value_, kBlankValue, sizeof kBlankValue);
    }

    // The low 16 bits of the key's decimal value, or nothing when the key is
    // missing.
    std::optional<std::uint16_t> ReadNumber(const char* key) {
        if (!host_.ReadSetting(path_.c_str(), key, value_, kValueCapacity)) return std::nullopt;
        const auto number = static_cast<std::uint16_t>(host_.DecimalToNumber(value_));
        std::memcpy(value_, kBlankValue, sizeof kBlankValue);
        return number;
    }

    // The tear line in its finished form, or the empty text when TEARLINE is
    // missing.
    std::string ReadTrailer() {
        char tearLine[kTearLineCapacity] = {};
        if (!host_.ReadSetting(path_.c_str(), "TEARLINE", tearLine, kTearLineCapacity)) return {};
        char trailer[kMessageTrailerCapacity];
        std::snprintf(trailer, sizeof trailer, kTrailerPattern, tearLine);
        return trailer;
    }

private:
    HostServices& host_;
    std::string path_;
    char value_[sizeof kBlankValue];
};

void ReadInto(SettingsReader& reader, const char* key, std::int16_t& field) {
    if (const auto number = reader.ReadNumber(key)) field = static_cast<std::int16_t>(*number);
}
void ReadInto(SettingsReader& reader, const char* key, std::uint16_t& field) {
    if (const auto number = reader.ReadNumber(key)) field = *number;
}
// A file ratio is never negative: its 16 bits widen without sign.
void ReadInto(SettingsReader& reader, const char* key, std::uint32_t& field) {
    if (const auto number = reader.ReadNumber(key)) field = *number;
}

}  // namespace

RatioSettings LoadRatioSettings(HostServices& host, const HostData& data) {
    const std::string path = Config(data).PexDir() + "TOLVANE.INI";
    if (host.FileExists(path.c_str()) == -1) {
        ShowMissingIniScreen(host);
        EndRunEarly(host);
    }

    RatioSettings settings;
    SettingsReader reader(host, path);
    ReadInto(reader, "SECURITY1", settings.SECURITY[0]);
    ReadInto(reader, "SECURITY2", settings.SECURITY[1]);
    ReadInto(reader, "SECURITY3", settings.SECURITY[2]);
    ReadInto(reader, "SECURITY4", settings.SECURITY[3]);
    ReadInto(reader, "FILERATIO4", settings.FILERATIO[3]);
    ReadInto(reader, "FILERATIO3", settings.FILERATIO[2]);
    ReadInto(reader, "FILERATIO2", settings.FILERATIO[1]);
    ReadInto(reader, "FILERATIO1", settings.FILERATIO[0]);
    ReadInto(reader, "MSGAREA", settings.MSGAREA);
    settings.MessageTrailer = reader.ReadTrailer();
    return settings;
}

}  // namespace tolvane
