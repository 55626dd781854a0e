#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace loudnest::test {

using Rgb = std::array<int, 3>;

// 8-bit RGB pixels, row by row from the top.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    Rgb at(int x, int y) const;
    Image crop(int x, int y, int w, int h) const;
    bool operator==(const Image&) const = default;
};

// The whole screen of the current display, also kept as a PNG at `png_path`.
Image screenshot(const std::string& png_path);

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The bounding box of the pixels within `tolerance` of `colour` on every channel.
std::optional<Box> find_colour(const Image& image, Rgb colour, int tolerance);

}  // namespace loudnest::test
