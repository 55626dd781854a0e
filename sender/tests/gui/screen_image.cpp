/*
 * Captures the X screen and searches its pixels. A screenshot passes through a PNG written by an
 * external command and is decoded into tightly packed RGB rows, a layout that pixel reads and
 * crops index by hand. A box found in a crop is relative to that crop, so a caller adds the crop's
 * origin to get back to screen positions.
 */
#include "screen_image.hpp"

#include "x_tools.hpp"

#include <stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace loudnest::test {

Rgb Image::at(int x, int y) const {
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
}

Image Image::crop(int x, int y, int w, int h) const {
    // The far edges may touch the border: x + w == width is still inside.
    if (x < 0 || y < 0 || w < 0 || h < 0 || x + w > width || y + h > height)
        throw std::out_of_range("crop outside the image");
    Image part{w, h, {}};
    part.rgb.reserve(static_cast<std::size_t>(w) * h * 3);
    for (int row = y; row < y + h; ++row) {
        const auto start = rgb.begin() + (static_cast<std::ptrdiff_t>(row) * width + x) * 3;
        part.rgb.insert(part.rgb.end(), start, start + static_cast<std::ptrdiff_t>(w) * 3);
    }
    return part;
}

Image screenshot(const std::string& png_path) {
    const CommandResult taken = run_command({"import", "-window", "root", "png:" + png_path});
    if (taken.status != 0) throw std::runtime_error("import failed for " + png_path);
    int width = 0, height = 0, channels = 0;
    // Asking for 3 channels drops any alpha, so the byte count below holds whatever the file
    // stores.
    std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
        stbi_load(png_path.c_str(), &width, &height, &channels, 3), &stbi_image_free);
    if (!pixels) throw std::runtime_error("cannot read " + png_path);
    Image image{width, height, {}};
    image.rgb.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(width) * height * 3);
    return image;
}

std::optional<Box> find_colour(const Image& image, Rgb colour, int tolerance) {
    // The box starts inside out, so the first match sets all four edges; `right` still at -1
    // afterwards means nothing matched.
    int left = image.width, top = image.height, right = -1, bottom = -1;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const Rgb p = image.at(x, y);
            bool near = true;
            for (int c = 0; c < 3; ++c) near = near && std::abs(p[c] - colour[c]) <= tolerance;
            if (!near) continue;
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return std::nullopt;
    // Both edges are inclusive, hence the + 1: matches in columns 10 to 12 give a width of 3.
    return Box{left, top, right - left + 1, bottom - top + 1};
}

}  // namespace loudnest::test
