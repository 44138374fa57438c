// What the screens' bytes look like to the caller: the rows of an 80-column
// screen that wraps, and the glyphs of the box bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::screen_text {

inline std::string Blanks(std::size_t count) { return std::string(count, ' '); }
inline std::string DoubleBars(std::size_t count) { return std::string(count, '\xCD'); }

// Colour bytes, the display code 0x13, the wait for Enter and the clear
// screen are shown without taking a column.
inline bool TakesNoColumn(char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return (value >= 0x01 && value <= 0x07) || value == 0x13 || value == 0x09 || value == 0x0C;
}

inline std::size_t Columns(const std::string& text) {
    std::size_t columns = 0;
    for (char byte : text) {
        if (!TakesNoColumn(byte) && byte != '\n') ++columns;
    }
    return columns;
}

struct ScreenRow {
    std::string glyphs;          // one byte per column
    bool endedByNewline = false;  // false: the row wrapped at column 80
};

// Splits the bytes into the rows the caller's screen shows: "\n" ends a row,
// and a row that reaches column 80 ends there by itself.
inline std::vector<ScreenRow> SplitIntoScreenRows(const std::string& bytes) {
    std::vector<ScreenRow> rows;
    ScreenRow row;
    for (char byte : bytes) {
        if (TakesNoColumn(byte)) continue;
        if (byte == '\n') {
            row.endedByNewline = true;
            rows.push_back(row);
            row = {};
            continue;
        }
        row.glyphs += byte;
        if (row.glyphs.size() == 80) {
            rows.push_back(row);
            row = {};
        }
    }
    if (!row.glyphs.empty()) rows.push_back(row);
    return rows;
}

// The box bytes and the UTF-8 glyphs they show.
struct BoxGlyph {
    char byte;
    std::string_view glyph;
};
inline constexpr BoxGlyph kBoxGlyphs[] = {
    {'\xB3', "│"}, {'\xC4', "─"}, {'\xDA', "┌"}, {'\xBF', "┐"}, {'\xC3', "├"},
    {'\xB4', "┤"}, {'\xC0', "└"}, {'\xD9', "┘"}, {'\xF6', "÷"},
};

// The row as UTF-8 text, the box bytes drawn as the glyphs they show, with
// its trailing blanks dropped.
inline std::string Render(const std::string& glyphs) {
    std::string text;
    for (char byte : glyphs) {
        const auto* box = std::find_if(std::begin(kBoxGlyphs), std::end(kBoxGlyphs),
                                       [byte](const BoxGlyph& g) { return g.byte == byte; });
        if (box != std::end(kBoxGlyphs)) {
            text += box->glyph;
        } else {
            text += byte;
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The screen rows from `first` on, rendered one a line.
inline std::string Picture(const std::string& bytes, std::size_t first) {
    std::string picture;
    const std::vector<ScreenRow> rows = SplitIntoScreenRows(bytes);
    for (std::size_t i = first; i < rows.size(); ++i) picture += Render(rows[i].glyphs) + "\n";
    return picture;
}

// The bytes written in a picture that also shows what takes no column: {1}
// to {7} a colour byte, {13} the display code, {wait} the wait for Enter,
// {clear} the clear screen and {nl} a line feed. "$" marks where a row
// wraps, so that its trailing blanks can be seen; it and the line ends of the
// picture stand for no byte.
inline std::string BytesFromMarkup(std::string_view markup) {
    static constexpr std::pair<std::string_view, char> kCodes[] = {
        {"1", '\x01'}, {"2", '\x02'}, {"3", '\x03'}, {"4", '\x04'},    {"6", '\x06'},
        {"7", '\x07'}, {"13", '\x13'}, {"wait", '\x09'}, {"clear", '\x0C'}, {"nl", '\n'},
    };
    std::string bytes;
    while (!markup.empty()) {
        if (markup.front() == '{') {
            const std::size_t end = markup.find('}');
            const std::string_view code = markup.substr(1, end - 1);
            const auto* found = std::find_if(std::begin(kCodes), std::end(kCodes),
                                             [code](const auto& c) { return c.first == code; });
            if (found == std::end(kCodes)) throw std::invalid_argument(std::string(code));
            bytes += found->second;
            markup.remove_prefix(end + 1);
            continue;
        }
        const auto* box = std::find_if(std::begin(kBoxGlyphs), std::end(kBoxGlyphs),
                                       [markup](const BoxGlyph& g) { return markup.starts_with(g.glyph); });
        if (box != std::end(kBoxGlyphs)) {
            bytes += box->byte;
            markup.remove_prefix(box->glyph.size());
            continue;
        }
        if (markup.front() != '$' && markup.front() != '\n') bytes += markup.front();
        markup.remove_prefix(1);
    }
    return bytes;
}

// The bytes of each line of `markup`, one line for each Print.
inline std::vector<std::string> PrintsFromMarkup(std::string_view markup) {
    std::vector<std::string> prints;
    while (!markup.empty()) {
        const std::size_t end = std::min(markup.find('\n'), markup.size());
        prints.push_back(BytesFromMarkup(markup.substr(0, end)));
        markup.remove_prefix(std::min(end + 1, markup.size()));
    }
    return prints;
}

}  // namespace tolvane::screen_text
