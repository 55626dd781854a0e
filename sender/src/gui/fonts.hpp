#pragma once

#include <filesystem>
#include <optional>

struct ImFont;
struct ImFontAtlas;

namespace loudnest {

// The faces both windows draw with, all in one atlas.
struct Fonts {
    ImFont* body = nullptr;  // the toolkit's default, with Hangul merged in when a font has it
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

// Adds the faces to `atlas`. Without a Hangul font the windows still open; Korean
// text then shows the toolkit's fallback glyph.
Fonts load_fonts(ImFontAtlas& atlas);

}  // namespace loudnest
