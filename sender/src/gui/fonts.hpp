#pragma once

#include <filesystem>
#include <optional>

struct ImFont;
struct ImFontAtlas;

namespace loudnest {

// The faces both windows draw with, all in one atlas.
struct Fonts {
    ImFont* body = nullptr;  // proportional, with Hangul merged in when a font has it
    ImFont* heading_28 = nullptr;
    ImFont* heading_24 = nullptr;
    ImFont* monospace_12 = nullptr;
};

struct FontFile {
    std::filesystem::path path;
    int index = 0;  // face within a collection
};

// A font with Hangul syllables, preferring NanumGothic, as fontconfig finds it.
std::optional<FontFile> find_hangul_font();

// Outline fonts for Latin text, as fontconfig resolves "sans-serif" and "monospace".
std::optional<FontFile> find_proportional_font();
std::optional<FontFile> find_monospace_font();

// Adds the faces to `atlas`, rasterized at `pixels_per_point` times their size so that
// a HiDPI screen gets glyphs drawn for its pixels. A face fontconfig cannot find falls
// back to the toolkit's built-in one; without a Hangul font, Korean text shows the
// toolkit's fallback glyph.
Fonts load_fonts(ImFontAtlas& atlas, float pixels_per_point);

}  // namespace loudnest
