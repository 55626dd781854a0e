/*
 * Measures how closely a screenshot shows a character as its font draws it. rasterize_glyph turns
 * the outline into coverage values; find_glyph blends those into expected colours and slides the
 * block over the image, keeping the position with the lowest mean difference. The result is a
 * distance, not a verdict: the caller picks the threshold.
 */
#include "glyph_match.hpp"

#include <stb_truetype.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>

namespace loudnest::test {

GlyphBitmap rasterize_glyph(const std::filesystem::path& font_file, int face, char32_t codepoint, float pixel_height) {
    std::ifstream in(font_file, std::ios::binary);
    const std::vector<unsigned char> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    stbtt_fontinfo font;
    const int offset = stbtt_GetFontOffsetForIndex(data.data(), face);
    if (data.empty() || offset < 0 || !stbtt_InitFont(&font, data.data(), offset))
        throw std::runtime_error("cannot read font " + font_file.string());
    const float scale = stbtt_ScaleForPixelHeight(&font, pixel_height);
    GlyphBitmap glyph;
    int x_offset = 0, y_offset = 0;
    // stb_truetype allocates the bitmap, so the deleter frees it even if the copy below throws.
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> bitmap(
        stbtt_GetCodepointBitmap(&font, scale, scale, static_cast<int>(codepoint), &glyph.width, &glyph.height,
                                 &x_offset, &y_offset),
        [](unsigned char* p) { stbtt_FreeBitmap(p, nullptr); });
    // Null for a glyph without an outline, such as a space.
    if (!bitmap) throw std::runtime_error("font has no outline for the glyph");
    glyph.coverage.assign(bitmap.get(), bitmap.get() + static_cast<std::size_t>(glyph.width) * glyph.height);
    return glyph;
}

GlyphMatch find_glyph(const Image& image, const GlyphBitmap& glyph, Rgb ink, Rgb paper) {
    // What each glyph pixel should look like once blended onto the background.
    std::vector<Rgb> expected(glyph.coverage.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Coverage 0 gives paper and 255 gives ink; paper 16, ink 185 and coverage 128 give 100.
        for (int c = 0; c < 3; ++c) expected[i][c] = paper[c] + (ink[c] - paper[c]) * glyph.coverage[i] / 255;
    }
    // Stays infinite when the glyph is larger than the image, so a caller's upper limit rejects
    // it.
    GlyphMatch best{0, 0, std::numeric_limits<double>::infinity()};
    for (int y = 0; y + glyph.height <= image.height; ++y) {
        for (int x = 0; x + glyph.width <= image.width; ++x) {
            long error = 0;
            for (int gy = 0; gy < glyph.height; ++gy) {
                for (int gx = 0; gx < glyph.width; ++gx) {
                    const Rgb p = image.at(x + gx, y + gy);
                    const Rgb& e = expected[static_cast<std::size_t>(gy) * glyph.width + gx];
                    error += std::abs(p[0] - e[0]) + std::abs(p[1] - e[1]) + std::abs(p[2] - e[2]);
                }
            }
            // A 10 by 10 glyph with a summed error of 1200 scores 1200 / 300 = 4.
            const double mean = static_cast<double>(error) / (3.0 * static_cast<double>(expected.size()));
            // Strict comparison: on a tie the topmost, then leftmost, position wins.
            if (mean < best.mean_error) best = {x, y, mean};
        }
    }
    return best;
}

}  // namespace loudnest::test
