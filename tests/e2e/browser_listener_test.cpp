/*
 * Drives a real browser through the sender's listening page and checks what a listener gets: the
 * requests made, the words shown, and the sound that comes out. Setup chains the parts: a sound
 * daemon for playback, a private network, the sender inside it, then the browser. The tests click
 * the page's play button and read its counters, its state and the recorded browser events. The
 * reconnect test also goes past the page and analyses what was recorded from the sound output.
 */
#include "chromium.hpp"
#include "private_network.hpp"
#include "pulse_daemon.hpp"
#include "sink_recording.hpp"
#include "tcp_proxy.hpp"
#include "tone_analysis.hpp"

#include "support/sender_process.hpp"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace json = boost::json;
namespace fs = std::filesystem;

namespace loudnest::e2e {
namespace {

using namespace std::chrono_literals;

// Chromium plays into a private PulseAudio daemon; the sender runs the mock tone.
class BrowserListenerTest : public ::testing::Test {
protected:
    // The order matters: the sender's options need the network's name, and the browser starts once
    // the sender is ready. A skip or failed ASSERT leaves here at once, and the test body then
    // does not run, so tests may use the optional members unchecked.
    void SetUp() override {
        if (!Chromium::available()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps)";
        if (::geteuid() != 0) GTEST_SKIP() << "the sender's private network needs root";
        ASSERT_TRUE(pulse_.ready()) << pulse_.log_text();
        port_ = test::free_port();
        // As a phone opens it: from a private address, not loopback (which browsers treat
        // as a secure context).
        network_.emplace();
        test::SenderOptions options({"--no-gui", "--input", "mock", "--port", std::to_string(port_)});
        options.netns = network_->name();
        sender_.emplace(options);
        ASSERT_TRUE(sender_->wait_ready()) << sender_->stderr_text();
        browser_.emplace(dir_ / "browser");
        ASSERT_TRUE(browser_->page()) << browser_->log_text();
    }

    DevToolsPage& page() { return *browser_->page(); }

    std::string origin(std::uint16_t port) const {
        return "http://" + network_->inside_address() + ":" + std::to_string(port);
    }

    // The name is pasted into the script, so it must be a field of the page's stats object. One
    // that is missing comes back as a non-number, and the conversion throws.
    std::int64_t counter(const std::string& name) {
        return page().evaluate("window.loudnestListener.stats." + name).to_number<std::int64_t>();
    }

    // This is the page's fixed keyword for its state, suited to exact comparison; the wording
    // shown to the listener comes from state_text().
    std::string state() {
        return std::string(page().evaluate("document.getElementById('state').dataset.state").as_string());
    }
    std::string state_text() {
        return std::string(page().evaluate("document.getElementById('state').textContent").as_string());
    }

    // Every URL the page asked for, sockets included.
    std::vector<std::string> requested_urls() {
        std::vector<std::string> urls;
        for (const auto& event : page().events()) {
            const auto& method = event.at("method");
            if (method == "Network.requestWillBeSent") {
                urls.emplace_back(event.at("params").at("request").at("url").as_string());
            } else if (method == "Network.webSocketCreated") {
                urls.emplace_back(event.at("params").at("url").as_string());
            }
        }
        return urls;
    }

    // Console and browser log entries that report a blocked resource.
    std::vector<std::string> policy_violations() {
        std::vector<std::string> found;
        for (const auto& event : page().events()) {
            // The whole event is searched as text, so a report matches whichever kind of event
            // carries it.
            const std::string text = json::serialize(event);
            if (text.find("Content Security Policy") != std::string::npos) found.push_back(text);
        }
        return found;
    }

    // The token sits in the URL's fragment, which browsers do not send in the page request. A
    // failed ASSERT here ends just this helper, and the calling test runs on.
    void start_playing(const std::string& origin) {
        page().navigate(origin + "/listen#token=" + sender_->token());
        page().click("play");
        ASSERT_TRUE(page().wait_for("window.loudnestListener.stats.chunks > 25", 15s)) << state_text() << "\n"
                                                                                       << browser_->log_text();
        EXPECT_EQ(state(), "playing") << state_text();
    }

    const fs::path dir_ = fs::path(::testing::TempDir()) / ("loudnest-listener-" + std::to_string(::getpid()));
    // Members are released in reverse order: the browser, the sender, its network, then the sound
    // daemon they were started after.
    PulseDaemon pulse_;
    std::uint16_t port_ = 0;
    std::optional<PrivateNetwork> network_;
    std::optional<test::SenderProcess> sender_;
    std::optional<Chromium> browser_;
};

TEST_F(BrowserListenerTest, LoadsNothingFromOutsideAndNothingItsPolicyBlocks) {
    start_playing(origin(port_));
    page().pump(2s);
    EXPECT_EQ(page().evaluate("document.getElementById('underruns').textContent").as_string(), "0");

    // The closing slash ends the port number: with port 4810, a URL on port 48105 does not pass as
    // the sender's own.
    const std::string own = origin(port_) + "/";
    const std::string own_socket = "ws://" + network_->inside_address() + ":" + std::to_string(port_) + "/ws?token=";
    for (const auto& url : requested_urls()) {
        EXPECT_TRUE(url.starts_with(own) || url.starts_with(own_socket)) << "loaded from outside the sender: " << url;
    }
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(policy_violations().empty()) << policy_violations().front();

    // The status page's own style passes its policy too.
    page().navigate(origin(port_) + "/");
    page().pump(200ms);
    // The computed colour has this value only if the stylesheet was applied; a blocked one would
    // leave the browser's default background.
    EXPECT_EQ(page().evaluate("getComputedStyle(document.body).backgroundColor").as_string(), "rgb(16, 20, 24)");
    EXPECT_TRUE(policy_violations().empty()) << policy_violations().front();
}

TEST_F(BrowserListenerTest, AWrongOrMissingTokenIsSaidInPlainWordsAndOpensNoStream) {
    page().navigate(origin(port_) + "/listen");
    EXPECT_EQ(state(), "no-token");
    EXPECT_NE(state_text().find("토큰이 없습니다"), std::string::npos) << state_text();
    EXPECT_TRUE(page().evaluate("document.getElementById('play').disabled").as_bool());

    // Only the fragment differs: without a page between, the browser would not load it again.
    page().navigate("about:blank");
    page().navigate(origin(port_) + "/listen#token=WRONGWRONGWRONGWRONGWRON");
    page().click("play");
    ASSERT_TRUE(page().wait_for("document.getElementById('state').dataset.state === 'wrong-token'", 10s))
        << state_text();
    EXPECT_NE(state_text().find("토큰이 올바르지 않습니다"), std::string::npos) << state_text();
    // Leaves time for an unwanted further attempt to show up in the exact counts below.
    page().pump(1500ms);
    EXPECT_EQ(counter("chunks"), 0);
    std::size_t sockets = 0, frames = 0;
    for (const auto& event : page().events()) {
        if (event.at("method") == "Network.webSocketCreated") ++sockets;
        if (event.at("method") == "Network.webSocketFrameReceived") ++frames;
    }
    EXPECT_EQ(sockets, 2u) << "a refused token is confirmed once, then not retried";
    EXPECT_EQ(frames, 0u);
}

TEST_F(BrowserListenerTest, ADroppedConnectionIsShownAndPlayResumes) {
    // The browser connects through this proxy, so the link can be cut while the sender itself
    // keeps running.
    TcpProxy proxy(port_, network_->inside_address());
    start_playing("http://127.0.0.1:" + std::to_string(proxy.port()));

    proxy.cut();
    ASSERT_TRUE(page().wait_for("document.getElementById('state').dataset.state === 'reconnecting'", 10s))
        << state_text();
    EXPECT_NE(state_text().find("다시 연결"), std::string::npos) << state_text();
    // Refused while cut: the page keeps trying and keeps saying so, at most a second apart
    // while it plays (backing off as far as 5 s, it would have tried 3 times).
    page().pump(6s);
    EXPECT_NE(state(), "playing");
    EXPECT_GE(counter("reconnects"), 5);

    proxy.restore();
    // Both waits below count from this value, so chunks received before the cut cannot satisfy
    // them.
    const auto chunks = counter("chunks");
    EXPECT_TRUE(page().wait_for("window.loudnestListener.stats.chunks > " + std::to_string(chunks), 2500ms))
        << "back within a second of the link; " << state_text();
    ASSERT_TRUE(page().wait_for("window.loudnestListener.stats.chunks > " + std::to_string(chunks + 50), 15s))
        << state_text();
    EXPECT_EQ(state(), "playing") << state_text();
    // The callback keeps the browser's events being read while the recording runs.
    const std::vector<float> left = record_sink(dir_, 1s, [&](auto duration) { page().pump(duration); });
    ASSERT_GE(left.size(), 24000u);
    // Skips the first 12000 samples (0.25 s at 48000 Hz) and keeps 9600 (0.2 s). The slice ends at
    // 21600, inside the 24000 checked above.
    const std::vector<float> middle(left.begin() + 12000, left.begin() + 12000 + 9600);
    // Playing at the wrong rate would miss this range: 44100 Hz sound played as 48000 Hz turns 440
    // Hz into about 479 Hz.
    EXPECT_NEAR(dominant_frequency(middle, 48000.0), 440.0, 4.0);
}

// A phone-sized picture of the page while it plays, for the documentation (docs/):
// run with --gtest_also_run_disabled_tests.
TEST_F(BrowserListenerTest, DISABLED_PhoneSizedScreenshot) {
    // Set before the page loads; at scale 2 the picture is 780 by 1520 pixels.
    page().call("Emulation.setDeviceMetricsOverride",
                {{"width", 390}, {"height", 760}, {"deviceScaleFactor", 2}, {"mobile", true}});
    start_playing(origin(port_));
    page().pump(1s);
    const json::value shot = page().call("Page.captureScreenshot", {{"format", "png"}});
    const std::string encoded(shot.at("data").as_string());
    std::string png;
    // This size is an upper bound, trimmed after decoding: 8 characters reserve 6 bytes, but with
    // two padding signs they decode to 4.
    png.resize(boost::beast::detail::base64::decoded_size(encoded.size()));
    const auto [written, read] = boost::beast::detail::base64::decode(png.data(), encoded.data(), encoded.size());
    png.resize(written);
    const fs::path out = fs::path(::testing::TempDir()) / "loudnest-listen-page.png";
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is printed.
    std::ofstream(out, std::ios::binary) << png;
    EXPECT_GT(png.size(), 1000u);
    std::cout << "screenshot: " << out << '\n';
}

}  // namespace
}  // namespace loudnest::e2e
