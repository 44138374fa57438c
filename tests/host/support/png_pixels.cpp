/*
 * Decodes a PNG with libpng's simplified API into packed 8-bit RGB and answers questions about
 * single pixels and whole text cells. ReadPicture hands a file's bytes to DecodePicture, and
 * CellColours and InkOnLine both read through At. At does no bounds check, so the cell asked for
 * must lie inside a loaded picture.
 */
#include "png_pixels.h"

#include <png.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace tolvane::testing {

Rgb Picture::At(int x, int y) const {
    // In a picture 640 wide, pixel (2, 1) starts at byte (640 + 2) * 3 = 1926.
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

std::set<Rgb> Picture::CellColours(int row, int column) const {
    std::set<Rgb> colours;
    for (int y = row * kCellHeight; y < (row + 1) * kCellHeight; ++y)
        for (int x = column * kCellWidth; x < (column + 1) * kCellWidth; ++x) colours.insert(At(x, y));
    return colours;
}

bool Picture::InkOnLine(int row, int column, int line, const Rgb& background) const {
    const int y = row * kCellHeight + line;
    for (int x = column * kCellWidth; x < (column + 1) * kCellWidth; ++x)
        if (At(x, y) != background) return true;
    return false;
}

Picture DecodePicture(const std::string& png) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    Picture picture;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return picture;
    // Must follow begin_read, which sets format from the file, and precede PNG_IMAGE_SIZE, which
    // depends on it.
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return picture;
    }
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb = std::move(pixels);
    return picture;
}

Picture ReadPicture(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return DecodePicture(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

}  // namespace tolvane::testing
