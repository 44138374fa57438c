/*
 * Reduces a settings text to the values a run would act on, then turns them into a storable text,
 * a digest and a comparison. ReadPolicy walks kIniKeys and normalises each value, Text() writes
 * the result, and ParsePolicyText reads it back. The order of kIniKeys is part of the stored form:
 * Fingerprint hashes the lines in that order and ParsePolicyText accepts no other.
 */
#include "host/settings/directory_policy.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/config/ini_keys.h"

namespace tolvane::host::settings {
namespace {

// The value a run holds of `key` from `index`: what it takes for an unset key
// too (0, no tear line).
std::string EffectiveValue(const SettingsIndex& index, const IniKey& key) {
    // The zero fill makes an unset key read as an empty string, which a number key then turns into
    // 0.
    std::string buffer(key.capacity, '\0');
    if (const std::optional<std::string_view> value = index.Find(key.name))
        PlaceValue(*value, buffer.data(), key.capacity);
    const std::string kept = buffer.c_str();
    if (!key.IsNumber()) return kept;
    // Going through the number gives equal settings one spelling: "020" becomes 20 and is written
    // back as "20".
    const auto bits = static_cast<std::uint16_t>(DecimalToNumber(kept.c_str()));
    return std::to_string(key.AsField(bits));
}

// FNV-1a over 64 bits: the same on every machine and build, which is all a
// fingerprint that tells policies apart needs; nothing here is secret.
std::uint64_t Fnv1a(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char byte : bytes) {
        // Without the cast, a byte above 0x7F would be sign-extended where char is signed, and the
        // hash would differ between platforms.
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace

std::string DirectoryPolicy::Text() const {
    std::string text;
    for (const PolicyKey& each : keys) text += fmt::format("{}={}\n", each.key, each.value);
    return text;
}

std::string DirectoryPolicy::Fingerprint() const { return fmt::format("{:016x}", Fnv1a(Text())); }

DirectoryPolicy ReadPolicy(std::string_view iniText) { return ReadPolicy(SettingsIndex(iniText)); }

DirectoryPolicy ReadPolicy(const SettingsIndex& index) {
    DirectoryPolicy policy;
    for (const IniKey& key : kIniKeys) policy.keys.push_back({key.name, EffectiveValue(index, key)});
    return policy;
}

std::optional<DirectoryPolicy> ParsePolicyText(std::string_view text) {
    DirectoryPolicy policy;
    for (const IniKey& key : kIniKeys) {
        const std::string start = fmt::format("{}=", key.name);
        const auto end = text.find('\n');
        // A missing, repeated or reordered key fails here, as does a last line without its "\n".
        if (!text.starts_with(start) || end == std::string_view::npos) return std::nullopt;
        policy.keys.push_back({key.name, std::string(text.substr(start.size(), end - start.size()))});
        text.remove_prefix(end + 1);
    }
    if (!text.empty()) return std::nullopt;
    return policy;
}

std::vector<PolicyDifference> ComparePolicies(const DirectoryPolicy& here, const DirectoryPolicy& there) {
    std::vector<PolicyDifference> differences;
    // Values are paired by position, which relies on both policies holding their keys in kIniKeys'
    // order.
    for (std::size_t i = 0; i < here.keys.size() && i < there.keys.size(); ++i)
        if (here.keys[i].value != there.keys[i].value)
            differences.push_back({here.keys[i].key, here.keys[i].value, there.keys[i].value});
    return differences;
}

}  // namespace tolvane::host::settings
