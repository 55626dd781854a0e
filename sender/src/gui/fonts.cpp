#include "gui/fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <imgui.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

namespace loudnest {
namespace {

constexpr float BODY_SIZE = 13.0f;  // the toolkit's default text size

using Pattern = std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)>;

bool covers(FcPattern* font, FcChar32 first, FcChar32 last) {
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) return false;
    return FcCharSetHasChar(charset, first) && FcCharSetHasChar(charset, last);
}

// The toolkit reads TrueType outlines only (glyf or CFF tables), no bitmap or Type 1 faces.
bool readable_outlines(FcPattern* font) {
    FcBool scalable = FcFalse;
    FcChar8* format = nullptr;
    if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) return false;
    if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch) return false;
    const std::string_view name(reinterpret_cast<const char*>(format));
    return name == "TrueType" || name == "CFF";
}

// The best match for `pattern` when it has outlines the toolkit reads and both
// characters: a partial font is as good as none.
std::optional<FontFile> find_font(const char* pattern_text, FcChar32 first, FcChar32 last) {
    // A configuration of our own, released afterwards: the library's shared one lives
    // until exit and is never freed.
    std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)> config(FcInitLoadConfigAndFonts(), &FcConfigDestroy);
    if (!config) return std::nullopt;
    Pattern pattern(FcNameParse(reinterpret_cast<const FcChar8*>(pattern_text)), &FcPatternDestroy);
    if (!pattern) return std::nullopt;
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(config.get(), pattern.get(), &result), &FcPatternDestroy);
    if (!match || !readable_outlines(match.get()) || !covers(match.get(), first, last)) return std::nullopt;
    FcChar8* file = nullptr;
    if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
    int index = 0;
    FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
    return FontFile{reinterpret_cast<const char*>(file), index};
}

// The toolkit aborts on a font file it cannot read, so the bytes are read here and
// handed over (the atlas frees them). Null when the file cannot be read.
ImFont* add_file(ImFontAtlas& atlas, const FontFile& font, float size, ImFontConfig config, const ImWchar* ranges) {
    std::ifstream in(font.path, std::ios::binary);
    if (!in) return nullptr;
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.empty() || bytes.size() > INT_MAX) return nullptr;
    void* owned = ImGui::MemAlloc(bytes.size());
    std::memcpy(owned, bytes.data(), bytes.size());
    config.FontNo = font.index;
    config.FontDataOwnedByAtlas = true;
    return atlas.AddFontFromMemoryTTF(owned, static_cast<int>(bytes.size()), size, &config, ranges);
}

// Found once per process: the set of installed fonts does not change under a window.
struct FontFiles {
    std::optional<FontFile> proportional = find_proportional_font();
    std::optional<FontFile> monospace = find_monospace_font();
    std::optional<FontFile> hangul = find_hangul_font();
};

const FontFiles& font_files() {
    static const FontFiles files;
    return files;
}

ImFont* add_face(ImFontAtlas& atlas, const std::optional<FontFile>& file, float size, float pixels_per_point,
                 bool with_hangul) {
    const float pixels = size * pixels_per_point;
    ImFont* font = nullptr;
    // Whole-pixel advances: every glyph, Latin or merged Hangul, then lands on the
    // pixel grid, where a single sample per pixel is as sharp as the outline allows.
    ImFontConfig config;
    config.OversampleH = 1;
    config.PixelSnapH = true;
    if (file) font = add_file(atlas, *file, pixels, config, nullptr);
    if (!font) {
        // The built-in face is a 13-pixel bitmap font; scaled, but still readable.
        ImFontConfig fallback;
        fallback.SizePixels = pixels;
        font = atlas.AddFontDefault(&fallback);
    }
    if (with_hangul && font_files().hangul) {
        ImFontConfig merge = config;
        merge.MergeMode = true;
        add_file(atlas, *font_files().hangul, pixels, merge, atlas.GetGlyphRangesKorean());
    }
    return font;
}

}  // namespace

std::optional<FontFile> find_hangul_font() { return find_font("NanumGothic:lang=ko", 0xAC00, 0xD7A3); }

std::optional<FontFile> find_proportional_font() { return find_font("sans-serif", 'A', 'z'); }

std::optional<FontFile> find_monospace_font() { return find_font("monospace", 'A', 'z'); }

Fonts load_fonts(ImFontAtlas& atlas, float pixels_per_point) {
    const FontFiles& files = font_files();
    Fonts fonts;
    // The headings are fixed Latin text: thousands of Hangul glyphs at heading sizes
    // would only grow the atlas.
    fonts.body = add_face(atlas, files.proportional, BODY_SIZE, pixels_per_point, true);
    fonts.heading_28 = add_face(atlas, files.proportional, 28.0f, pixels_per_point, false);
    fonts.heading_24 = add_face(atlas, files.proportional, 24.0f, pixels_per_point, false);
    fonts.monospace_12 = add_face(atlas, files.monospace, 12.0f, pixels_per_point, true);
    return fonts;
}

}  // namespace loudnest
