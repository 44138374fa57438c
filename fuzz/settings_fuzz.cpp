// The settings reader and its index, the decimal conversion and the node number against
// plain reference versions written for clarity, not speed.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/commands/node_number.h"
#include "host/settings/settings_text.h"

namespace {

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Trim(const std::string& text) {
    std::size_t first = 0, last = text.size();
    while (first < last && (text[first] == ' ' || text[first] == '\t')) ++first;
    while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
    return text.substr(first, last - first);
}

// One KEY=VALUE a line; ';', '#' and '[' lines and lines without '=' are
// skipped; the first line of a key wins; a leading byte-order mark is not text.
std::optional<std::string> ReferenceFind(std::string text, const std::string& key) {
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    std::vector<std::string> lines(1);
    for (const char c : text) {
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    for (std::string line : lines) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        if (Lower(Trim(line.substr(0, equals))) == Lower(key)) return Trim(line.substr(equals + 1));
    }
    return std::nullopt;
}

std::int16_t ReferenceDecimal(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    int sign = 1;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) sign = text[i++] == '-' ? -1 : 1;
    long long value = 0;  // kept modulo 65536 as the digits come
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = (value * 10 + (text[i] - '0')) % 65536;
    value = (sign * value % 65536 + 65536) % 65536;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

// Decimal digits only, 1 to 32767; strtoul saturates where the digits run long.
std::optional<std::uint16_t> ReferenceNode(const std::string& text) {
    if (text.empty()) return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value < 1 || value > 32767) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

void Check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string key = input.ConsumeRandomLengthString(16);
    const std::uint16_t capacity = input.ConsumeIntegral<std::uint16_t>() % 80;
    const std::string number = input.ConsumeRandomLengthString(24);
    const std::string text = input.ConsumeRemainingBytesAsString();

    const std::optional<std::string> found = tolvane::host::settings::FindSetting(text, key);
    Check(found == ReferenceFind(text, key));
    // The index a run builds once answers as the reader does.
    const tolvane::host::settings::SettingsIndex index(text);
    const std::optional<std::string_view> indexed = index.Find(key);
    Check(indexed.has_value() == found.has_value() && (!found || *indexed == *found));

    if (found) {
        std::vector<char> buffer(capacity + 1u, '\x7F');
        tolvane::host::settings::PlaceValue(*found, buffer.data(), capacity);
        if (capacity == 0) {
            Check(buffer[0] == '\x7F');
        } else {
            const std::size_t placed = std::min<std::size_t>(found->size(), capacity - 1u);
            Check(buffer[placed] == '\0' && found->compare(0, placed, buffer.data(), placed) == 0);
            Check(buffer[capacity] == '\x7F');  // nothing written past the capacity
        }
    }

    const std::string cNumber(number.c_str());  // the conversion reads up to the NUL
    Check(tolvane::host::settings::DecimalToNumber(cNumber.c_str()) == ReferenceDecimal(cNumber));
    Check(tolvane::host::commands::ParseNodeNumber(number) == ReferenceNode(number));
    return 0;
}
