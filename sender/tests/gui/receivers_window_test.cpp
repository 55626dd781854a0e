#include "screen_image.hpp"
#include "support/http_client.hpp"
#include "window_session.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace loudnest::test {
namespace {

using namespace std::chrono_literals;

// The toolkit's default button over a card's background, and the window's confirm button.
constexpr Rgb BUTTON = {41, 78, 122};
constexpr Rgb CONFIRM = {176, 58, 58};
// The Receivers card sits at the bottom of the window once it is scrolled down.
constexpr int CARD_AREA = 170;

class ReceiversWindowTest : public WindowTest {
public:
    void open() {
        port_ = free_port();
        sender_ = std::make_unique<SenderProcess>(window_sender({"--port", std::to_string(port_), "--input", "mock"}));
        ASSERT_TRUE(sender_->wait_ready()) << sender_->stderr_text();
        window_ = wait_for_window(WINDOW_TITLE);
        ASSERT_TRUE(window_);
    }

    // Polls the bottom of the window until `colour` shows there.
    std::optional<Box> wait_for_button(Rgb colour, const std::string& name) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        std::optional<Box> found;
        while (!found && std::chrono::steady_clock::now() < deadline) found = find_colour(card_area(name), colour, 2);
        return found;
    }

    // The bottom of the window, scrolled all the way down.
    Image card_area(const std::string& name) {
        scroll_at(window_->x + window_->width / 2, window_->y + window_->height / 2, 10);
        park_pointer();
        std::this_thread::sleep_for(100ms);  // the wheel's frames drawn
        return screenshot(shot_path(name))
            .crop(window_->x, window_->y + window_->height - CARD_AREA, window_->width, CARD_AREA);
    }

    void click_in_card_area(const Box& box) {
        click_at(window_->x + box.x + box.width / 2, window_->y + window_->height - CARD_AREA + box.y + box.height / 2);
    }

    std::uint16_t port_ = 0;
    std::unique_ptr<SenderProcess> sender_;
    std::optional<XWindow> window_;
};

struct TextLines {
    int bright = 0;  // drawn in the live colours
    int grey = 0;  // drawn only in the ended receivers' grey
};

// The lines of text under the card's title row (the row of `button`), told apart by their
// brightest pixel: live text reaches 185 and more, the ended grey stays near 128.
TextLines lines_under(const Image& area, const Box& button) {
    TextLines lines;
    int band_max = -1;
    const int right = area.width - 30;  // clear of the scroll bar
    for (int y = button.y + button.height + 2; y < area.height; ++y) {
        int row_max = 0;
        for (int x = 20; x < right; ++x) {
            const Rgb p = area.at(x, y);
            row_max = std::max({row_max, p[0], p[1], p[2]});
        }
        if (row_max > 90) {
            band_max = std::max(band_max, row_max);
            continue;
        }
        if (band_max >= 0) (band_max > 160 ? lines.bright : lines.grey) += 1;
        band_max = -1;
    }
    return lines;
}

// Polls the card until `done` holds for its lines; the last lines otherwise.
template <class Done>
TextLines wait_for_lines(ReceiversWindowTest& test, Image (ReceiversWindowTest::*area)(const std::string&), Done done) {
    TextLines lines;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        const Image image = (test.*area)("card");
        const auto button = find_colour(image, BUTTON, 2);
        if (button) lines = lines_under(image, *button);
        if (button && done(lines)) break;
    }
    return lines;
}

TEST_F(ReceiversWindowTest, TheCardListsAClientWhileItListensAndGreysItOnceGone) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(wait_for_button(BUTTON, "empty")) << "no New pairing code button at the bottom of the window";

    auto lines = wait_for_lines(*this, &ReceiversWindowTest::card_area, [](TextLines l) { return l.bright == 1; });
    EXPECT_EQ(lines.bright, 1) << "the count line alone";
    EXPECT_EQ(lines.grey, 0);

    auto client = std::make_unique<WsClient>(port_, "/ws?token=" + sender_->token(), "Loudnest/1.2 CFNetwork");
    ASSERT_TRUE(client->read());
    lines = wait_for_lines(*this, &ReceiversWindowTest::card_area, [](TextLines l) { return l.bright == 2; });
    EXPECT_EQ(lines.bright, 2) << "the count and the client's line";
    EXPECT_EQ(lines.grey, 0);

    client->reset();
    lines = wait_for_lines(*this, &ReceiversWindowTest::card_area, [](TextLines l) { return l.grey == 1; });
    EXPECT_EQ(lines.bright, 1) << "the count again";
    EXPECT_EQ(lines.grey, 1) << "the client that left, greyed";
}

TEST_F(ReceiversWindowTest, ANewPairingCodeShutsOutTheOldOneEverywhere) {
    ASSERT_NO_FATAL_FAILURE(open());
    const std::string old_payload = sender_->payload();
    const std::string old_token = sender_->token();
    WsClient listening(port_, "/ws?token=" + old_token);
    ASSERT_TRUE(listening.read());

    const auto button = wait_for_button(BUTTON, "before");
    ASSERT_TRUE(button) << "no New pairing code button";
    click_in_card_area(*button);
    const auto confirm = wait_for_button(CONFIRM, "confirming");
    ASSERT_TRUE(confirm) << "no Confirm button after the first click";
    EXPECT_EQ(ws_handshake_status(port_, "/ws?token=" + old_token), 101) << "nothing changes before the confirmation";
    click_in_card_area(*confirm);

    EXPECT_TRUE(listening.wait_closed(10s)) << "the receiver of the old code is disconnected";
    int old_status = 0;
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         old_status != 401 && std::chrono::steady_clock::now() < deadline;) {
        old_status = ws_handshake_status(port_, "/ws?token=" + old_token);
    }
    EXPECT_EQ(old_status, 401);

    // The window's code, back at the top, reads as a new payload for the same place.
    scroll_at(window_->x + window_->width / 2, window_->y + window_->height / 2, -10);
    park_pointer();
    std::string shown;
    for (const auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        screenshot(shot_path("new-code"));
        const CommandResult read = run_command({"zbarimg", "--raw", "-q", shot_path("new-code")});
        if (read.status == 0 && read.out != old_payload + "\n") {
            shown = read.out.substr(0, read.out.size() - 1);
            break;
        }
    }
    const std::size_t token_at = old_payload.find("token=") + 6;
    ASSERT_EQ(shown.size(), old_payload.size()) << shown;
    EXPECT_EQ(shown.substr(0, token_at), old_payload.substr(0, token_at));
    EXPECT_EQ(shown.substr(token_at + 24), old_payload.substr(token_at + 24));
    const std::string new_token = shown.substr(token_at, 24);
    EXPECT_NE(new_token, old_token);

    EXPECT_NE(http_request(port_, "GET", "/").body.find("<code>" + shown + "</code>"), std::string::npos)
        << "the page served to this computer shows the new code";
    EXPECT_EQ(ws_handshake_status(port_, "/ws?token=" + new_token), 101);
}

}  // namespace
}  // namespace loudnest::test
