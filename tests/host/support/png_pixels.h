// Reading back a picture's pixels and the text cells of the 8x16 font.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace tolvane::testing {

using Rgb = std::tuple<int, int, int>;

// Colours of the 16-colour palette the pictures are drawn in.
inline const Rgb kBlack{0, 0, 0};
inline const Rgb kBlue{0, 0, 170};
inline const Rgb kRed{170, 0, 0};
inline const Rgb kLightGrey{170, 170, 170};
inline const Rgb kLightBlue{85, 85, 255};
inline const Rgb kLightCyan{85, 255, 255};

inline constexpr int kCellWidth = 8;
inline constexpr int kCellHeight = 16;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // three bytes a pixel, row by row

    bool Loaded() const { return width > 0; }
    int TextRows() const { return height / kCellHeight; }
    Rgb At(int x, int y) const;
    // The colours in the cell of a text row and column, both from 0.
    std::set<Rgb> CellColours(int row, int column) const;
    // Whether any pixel of pixel row `line` (0 to 15) of the cell differs
    // from `background`.
    bool InkOnLine(int row, int column, int line, const Rgb& background) const;
};

// Decodes a PNG file with libpng; an unloaded picture when it cannot.
Picture ReadPicture(const std::filesystem::path& file);
Picture DecodePicture(const std::string& png);

}  // namespace tolvane::testing
