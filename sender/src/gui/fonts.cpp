#include "gui/fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <imgui.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace loudnest {
namespace {

constexpr float BODY_SIZE = 13.0f;  // the toolkit's default font is drawn for 13 pixels

using Pattern = std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)>;

bool covers_hangul(FcPattern* font) {
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) return false;
    // First and last syllable of the block: a partial font is as good as none.
    return FcCharSetHasChar(charset, 0xAC00) && FcCharSetHasChar(charset, 0xD7A3);
}

// The toolkit aborts on a font file it cannot read, so the bytes are read here and
// handed over (the atlas frees them).
void add_file(ImFontAtlas& atlas, const FontFile& font, float size, ImFontConfig config, const ImWchar* ranges) {
    std::ifstream in(font.path, std::ios::binary);
    if (!in) return;
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.empty() || bytes.size() > INT_MAX) return;
    void* owned = ImGui::MemAlloc(bytes.size());
    std::memcpy(owned, bytes.data(), bytes.size());
    config.FontNo = font.index;
    config.FontDataOwnedByAtlas = true;
    atlas.AddFontFromMemoryTTF(owned, static_cast<int>(bytes.size()), size, &config, ranges);
}

ImFont* add_default(ImFontAtlas& atlas, float size) {
    ImFontConfig config;
    config.SizePixels = size;
    return atlas.AddFontDefault(&config);
}

}  // namespace

std::optional<FontFile> find_hangul_font() {
    // A configuration of our own, released afterwards: the library's shared one lives
    // until exit and is never freed.
    std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)> config(FcInitLoadConfigAndFonts(), &FcConfigDestroy);
    if (!config) return std::nullopt;
    Pattern pattern(FcNameParse(reinterpret_cast<const FcChar8*>("NanumGothic:lang=ko")), &FcPatternDestroy);
    if (!pattern) return std::nullopt;
    FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(config.get(), pattern.get(), &result), &FcPatternDestroy);
    if (!match || !covers_hangul(match.get())) return std::nullopt;
    FcChar8* file = nullptr;
    if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
    int index = 0;
    FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
    return FontFile{reinterpret_cast<const char*>(file), index};
}

Fonts load_fonts(ImFontAtlas& atlas) {
    Fonts fonts;
    fonts.body = add_default(atlas, BODY_SIZE);
    if (const auto hangul = find_hangul_font()) {
        ImFontConfig merge;
        merge.MergeMode = true;
        // Pixel-aligned single sampling: the usual choice for thousands of CJK glyphs,
        // and it keeps the atlas small.
        merge.OversampleH = 1;
        merge.PixelSnapH = true;
        add_file(atlas, *hangul, BODY_SIZE, merge, atlas.GetGlyphRangesKorean());
    }
    fonts.heading_28 = add_default(atlas, 28.0f);
    fonts.heading_24 = add_default(atlas, 24.0f);
    fonts.monospace_12 = add_default(atlas, 12.0f);
    return fonts;
}

}  // namespace loudnest
