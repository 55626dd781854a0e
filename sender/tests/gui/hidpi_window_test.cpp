#include "glyph_match.hpp"
#include "gui/fonts.hpp"
#include "screen_image.hpp"
#include "window_session.hpp"

namespace loudnest::test {
namespace {

using namespace std::chrono_literals;

constexpr Rgb HEADING_INK = {245, 247, 250};
constexpr Rgb MESSAGE_INK = {185, 196, 207};
constexpr Rgb BACKGROUND = {16, 20, 24};
constexpr Rgb CLOSE_BUTTON = {36, 72, 114};

// Xft.dpi for each content scale.
int dpi_of(int scale) { return 96 * scale; }

// Text drawn from the outlines at its real pixel size matches the font's own
// rasterization almost exactly; a bitmap font stretched to that size, or a glyph drawn
// small and magnified, does not.
double worst_match(const Image& image, const FontFile& font, std::u32string_view glyphs, float pixels, Rgb ink) {
    double worst = 0;
    for (const char32_t c : glyphs) {
        const GlyphBitmap glyph = rasterize_glyph(font.path, font.index, c, pixels);
        worst = std::max(worst, find_glyph(image, glyph, ink, BACKGROUND).mean_error);
    }
    return worst;
}

FontFile required(const std::optional<FontFile>& font, const char* package) {
    if (!font) throw std::runtime_error(std::string("no font to compare with; install ") + package);
    return *font;
}

// Waits until the window shows a frame in which `ready` finds what it looks for.
template <typename Ready>
std::optional<Image> wait_for_frame(const XWindow& window, const std::string& png_path, Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        Image image = screenshot(png_path).crop(window.x, window.y, window.width, window.height);
        if (ready(image)) return image;
    }
    return std::nullopt;
}

std::string shot_path(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "loudnest-" + info->name() + "-" + name + ".png";
}

// The error window at content scale 1 and 2: the same layout in points, twice the pixels,
// and every text rasterized for the screen's pixels.
TEST(HiDpiWindowTest, ErrorWindowIsLaidOutInPointsAndItsTextIsSharpAtScaleOneAndTwo) {
    const FontFile proportional = required(find_proportional_font(), "fonts-dejavu-core");
    const FontFile hangul = required(find_hangul_font(), "fonts-nanum");
    for (const int scale : {1, 2}) {
        SCOPED_TRACE("content scale " + std::to_string(scale));
        XvfbDisplay display(dpi_of(scale));
        const std::uint16_t port = free_port();
        SenderProcess holder(SenderOptions({"--no-gui", "--input", "mock", "--port", std::to_string(port)}));
        ASSERT_TRUE(holder.wait_ready()) << holder.stderr_text();
        park_pointer();
        SenderProcess sender(window_sender({"--input", "mock", "--port", std::to_string(port)}));

        const auto window = wait_for_window(WINDOW_TITLE);
        ASSERT_TRUE(window) << sender.stderr_text();
        EXPECT_EQ(window->width, 480 * scale);
        EXPECT_EQ(window->height, 260 * scale);
        const auto image = wait_for_frame(*window, shot_path("scale" + std::to_string(scale)),
                                          [](const Image& i) { return find_colour(i, CLOSE_BUTTON, 2).has_value(); });
        ASSERT_TRUE(image) << "no frame with the Close button";

        // The heading (24 points) sits in the window's top 60 points.
        const Image top = image->crop(0, 0, 260 * scale, 60 * scale);
        EXPECT_LT(worst_match(top, proportional, U"Sd", 24.0f * scale, HEADING_INK), 4.0);
        // Syllables of the port-in-use message, at the default text size of 13 points.
        EXPECT_LT(worst_match(*image, hangul, U"실포", 13.0f * scale, MESSAGE_INK), 4.0);
        // The Close button is as large as its points say.
        const auto button = find_colour(*image, CLOSE_BUTTON, 2);
        EXPECT_GE(button->height, 17 * scale);

        close_like_title_bar(*window);
        EXPECT_EQ(sender.wait_exit(), 0) << sender.stderr_text();
    }
}

TEST(HiDpiWindowTest, SenderWindowAtScaleTwoIsTwiceAsLargeWithASharpHeadingAndAReadableCode) {
    const FontFile proportional = required(find_proportional_font(), "fonts-dejavu-core");
    XvfbDisplay display(dpi_of(2), "1024x1600");
    SenderProcess sender(window_sender({"--input", "mock", "--port", std::to_string(free_port())}));
    ASSERT_TRUE(sender.wait_ready()) << sender.stderr_text();
    const auto window = wait_for_window(WINDOW_TITLE);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width, 920);
    EXPECT_EQ(window->height, 1480);

    const std::string png = shot_path("sender");
    std::string read;
    const auto image = wait_for_frame(*window, png, [&](const Image&) {
        read = run_command({"zbarimg", "--raw", "-q", png}).out;
        return !read.empty();
    });
    ASSERT_TRUE(image) << "the QR code never read";
    EXPECT_EQ(read, sender.payload() + "\n");
    // The QR code's white square, which ends 430 points down, is 320 points wide.
    const auto white = find_colour(image->crop(0, 0, image->width, 430 * 2), {255, 255, 255}, 0);
    ASSERT_TRUE(white);
    EXPECT_NEAR(white->width, 640, 2);
    // The heading (28 points), centred in the top 70 points.
    const Image top = image->crop(0, 0, image->width, 70 * 2);
    EXPECT_LT(worst_match(top, proportional, U"Sd", 28.0f * 2, HEADING_INK), 4.0);
}

}  // namespace
}  // namespace loudnest::test
