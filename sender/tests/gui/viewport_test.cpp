/*
 * Checks the window's start-up resources: the viewport settings, the embedded PNG icon and the
 * fonts found through fontconfig. The icon is tested twice, as raw PNG bytes and as decoded
 * pixels, so a failure shows whether the data or the decoding is at fault.
 */
#include "gui/viewport.hpp"
#include "gui/fonts.hpp"
#include "gui/icon_png.hpp"

#include <gtest/gtest.h>

namespace loudnest {
namespace {

const unsigned char* pixel(const IconImage& image, int x, int y) {
    // Rows are stored without padding, four bytes per pixel, so (512, 100) starts at byte (100 *
    // 1024 + 512) * 4. There is no bounds check, and the pointer lasts only as long as the image's
    // buffer.
    return &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
}

TEST(ViewportTest, CarriesTheSizesAndTheDecodedIcon) {
    const ViewportSettings settings = app_viewport({460, 740}, {380, 600});
    EXPECT_EQ(settings.inner_size.width, 460);
    EXPECT_EQ(settings.inner_size.height, 740);
    EXPECT_EQ(settings.min_inner_size.width, 380);
    EXPECT_EQ(settings.min_inner_size.height, 600);
    ASSERT_TRUE(settings.icon);
    const IconImage& icon = *settings.icon;
    ASSERT_EQ(icon.width, 1024);
    ASSERT_EQ(icon.height, 1024);
    ASSERT_EQ(icon.rgba.size(), 1024u * 1024u * 4u);
    EXPECT_EQ(pixel(icon, 0, 0)[3], 0) << "transparent around the rounded square";
    EXPECT_EQ(pixel(icon, 1023, 1023)[3], 0);
    const unsigned char* tile = pixel(icon, 512, 100);  // above the symbol
    EXPECT_EQ(tile[0], 255);
    EXPECT_EQ(tile[3], 255);
    const unsigned char* cone = pixel(icon, 400, 512);  // inside the speaker
    EXPECT_LT(cone[0], cone[2]) << "drawn in blue to violet";
}

TEST(ViewportTest, EmbeddedIconIsAnRgbaPngOf1024Pixels) {
    const auto png = icon_png();
    // 8 signature bytes plus the 25-byte IHDR chunk make 33, so the fixed offsets read below, up
    // to 28, are in range.
    ASSERT_GT(png.size(), 33u);
    const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
    // IHDR: width, height, bit depth 8, colour type 6 (RGBA), interlace 0.
    const auto be32 = [&](std::size_t at) {
        // PNG stores integers big-endian: 1024 arrives as 0, 0, 4, 0, and 4 << 8 gives it back.
        return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    };
    EXPECT_EQ(be32(16), 1024);
    EXPECT_EQ(be32(20), 1024);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 6);
    EXPECT_EQ(png[28], 0);
}

TEST(ViewportTest, BytesThatAreNoPngGiveNoIcon) {
    const unsigned char garbage[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    EXPECT_FALSE(decode_icon(garbage));
    EXPECT_FALSE(decode_icon({}));
    const auto png = icon_png();
    // The first half still has a valid signature and header, so the decoder has to notice the
    // missing image data.
    EXPECT_FALSE(decode_icon(png.first(png.size() / 2))) << "a cut-off PNG";
}

TEST(FontsTest, FontconfigFindsAnOutlineFaceForEveryRole) {
    const struct {
        const char* role;
        std::optional<FontFile> font;
        const char* package;
    } cases[] = {{"Hangul", find_hangul_font(), "fonts-nanum"},
                 {"proportional", find_proportional_font(), "fonts-dejavu-core"},
                 {"monospace", find_monospace_font(), "fonts-dejavu-core"}};
    for (const auto& c : cases) {
        // An assertion rather than an expectation: it leaves the test before an empty font is
        // dereferenced, here or after the loop.
        ASSERT_TRUE(c.font) << c.role << ": install " << c.package;
        EXPECT_TRUE(std::filesystem::exists(c.font->path)) << c.role << ": " << c.font->path;
    }
    EXPECT_NE(cases[1].font->path, cases[2].font->path) << "the payload needs a face of its own";
}

}  // namespace
}  // namespace loudnest
