#pragma once

#include "screen_image.hpp"

#include <filesystem>
#include <vector>

namespace loudnest::test {

// One character rasterized straight from a font file: coverage 0-255, row by row.
struct GlyphBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;
};

// `pixel_height` is the font's ascent-to-descent height, as the window sizes its fonts.
GlyphBitmap rasterize_glyph(const std::filesystem::path& font_file, int face, char32_t codepoint, float pixel_height);

struct GlyphMatch {
    int x = 0;
    int y = 0;
    double mean_error = 0;  // per channel and pixel, 0-255
};

// The place in `image` that looks most like the glyph drawn in `ink` over `paper`.
GlyphMatch find_glyph(const Image& image, const GlyphBitmap& glyph, Rgb ink, Rgb paper);

}  // namespace loudnest::test
