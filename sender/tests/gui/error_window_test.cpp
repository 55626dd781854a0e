#include "glyph_match.hpp"
#include "gui/fonts.hpp"
#include "screen_image.hpp"
#include "window_session.hpp"

#include <fstream>

namespace loudnest::test {
namespace {

using namespace std::chrono_literals;

// The toolkit's default button over the window background.
constexpr Rgb CLOSE_BUTTON = {36, 72, 114};
constexpr Rgb MESSAGE_INK = {185, 196, 207};
constexpr Rgb BACKGROUND = {16, 20, 24};

// Syllables of the port-in-use text: 이미 실행 중이거나 포트.
constexpr char32_t HANGUL[] = {U'실', U'행', U'포', U'트'};

struct ErrorWindow {
    XWindow window;
    Image image;  // the window alone, once drawn
    Box close_button;
};

// Waits for the window and for a frame with its button on screen.
std::optional<ErrorWindow> wait_for_error_window(const std::string& png_path) {
    const auto window = wait_for_window(WINDOW_TITLE);
    if (!window) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        const Image image = screenshot(png_path).crop(window->x, window->y, window->width, window->height);
        if (const auto button = find_colour(image, CLOSE_BUTTON, 2)) return ErrorWindow{*window, image, *button};
    }
    return std::nullopt;
}

// How far the best place on screen is from each syllable as the font draws it.
std::vector<double> hangul_match_errors(const Image& image) {
    const auto font = find_hangul_font();
    if (!font) throw std::runtime_error("no Hangul font to compare with; install fonts-nanum");
    std::vector<double> errors;
    for (char32_t syllable : HANGUL) {
        const GlyphBitmap glyph = rasterize_glyph(font->path, font->index, syllable, 13.0f);
        errors.push_back(find_glyph(image, glyph, MESSAGE_INK, BACKGROUND).mean_error);
    }
    return errors;
}

class ErrorWindowTest : public WindowTest {
protected:
    void SetUp() override {
        port = free_port();
        holder.emplace(SenderOptions({"--no-gui", "--input", "mock", "--port", std::to_string(port)}));
        ASSERT_TRUE(holder->wait_ready()) << holder->stderr_text();
    }

    SenderOptions second_sender() const { return window_sender({"--input", "mock", "--port", std::to_string(port)}); }

    std::uint16_t port = 0;
    std::optional<SenderProcess> holder;  // the first sender, which has the port
};

TEST_F(ErrorWindowTest, PortInUseTextShowsRealHangulAndEitherCloseEndsWithSuccess) {
    enum class Close { Button, TitleBar };
    for (const Close how : {Close::Button, Close::TitleBar}) {
        SCOPED_TRACE(how == Close::Button ? "Close button" : "title bar");
        // The first pass clicked where this window's button will be.
        park_pointer();
        SenderProcess second(second_sender());
        const auto shown = wait_for_error_window(shot_path(how == Close::Button ? "button" : "title-bar"));
        ASSERT_TRUE(shown) << "no error window with a Close button; stderr: " << second.stderr_text();
        EXPECT_EQ(shown->window.width, 480);
        EXPECT_EQ(shown->window.height, 260);

        for (const double error : hangul_match_errors(shown->image)) EXPECT_LT(error, 4.0);

        if (how == Close::Button) {
            const Box& b = shown->close_button;
            click_at(shown->window.x + b.x + b.width / 2, shown->window.y + b.y + b.height / 2);
        } else {
            close_like_title_bar(shown->window);
        }
        EXPECT_EQ(second.wait_exit(), 0) << second.stderr_text();
        EXPECT_EQ(second.rest_of_stdout(), "") << "no ready lines after a failed start";
        EXPECT_EQ(second.stderr_text(), "");
    }
}

TEST_F(ErrorWindowTest, WithoutAHangulFontTheWindowStillOpens) {
    const std::string config = ::testing::TempDir() + "loudnest-no-fonts.conf";
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig/>\n";
    SenderOptions options = second_sender();
    options.extra_env.push_back("FONTCONFIG_FILE=" + config);
    SenderProcess second(options);

    const auto shown = wait_for_error_window(shot_path("no-fonts"));
    ASSERT_TRUE(shown) << second.stderr_text();
    // The toolkit's fallback glyph stands in for every syllable, so none matches.
    for (const double error : hangul_match_errors(shown->image)) EXPECT_GT(error, 10.0);

    close_like_title_bar(shown->window);
    EXPECT_EQ(second.wait_exit(), 0) << second.stderr_text();
}

}  // namespace
}  // namespace loudnest::test
