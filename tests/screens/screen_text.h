// What the screens' bytes look like to the caller: the rows of an 80-column
// screen that wraps, and the glyphs of the box bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tolvane::screen_text {

inline std::string Blanks(std::size_t count) { return std::string(count, ' '); }
inline std::string Bars(std::size_t count) { return std::string(count, '\xC4'); }
inline std::string DoubleBars(std::size_t count) { return std::string(count, '\xCD'); }

// A box row's left edge and the blanks after it. Built by appending: GCC 12
// at -O3 misjudges a text put in front of a temporary string as an
// overlapping copy.
inline std::string LeftEdge(std::size_t blanks) {
    std::string edge = "\xB3";
    edge.append(blanks, ' ');
    return edge;
}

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

// The row as UTF-8 text, the box bytes drawn as the glyphs they show, with
// its trailing blanks dropped.
inline std::string Render(const std::string& glyphs) {
    std::string text;
    for (char byte : glyphs) {
        switch (static_cast<unsigned char>(byte)) {
            case 0xB3: text += "│"; break;
            case 0xC4: text += "─"; break;
            case 0xDA: text += "┌"; break;
            case 0xBF: text += "┐"; break;
            case 0xC3: text += "├"; break;
            case 0xB4: text += "┤"; break;
            case 0xC0: text += "└"; break;
            case 0xD9: text += "┘"; break;
            case 0xF6: text += "÷"; break;
            default: text += byte; break;
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace tolvane::screen_text
