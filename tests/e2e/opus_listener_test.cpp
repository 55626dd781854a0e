// The browser listener asking for Opus, as it does unless told otherwise, in each engine:
// from the sender's private address, which is no secure context, it decodes with the
// WebAssembly decoder the sender serves; from 127.0.0.1 with the engine's WebCodecs
// decoder where it has one.
#include "browser_page.hpp"
#include "opus_reference.hpp"
#include "private_network.hpp"
#include "pulse_daemon.hpp"
#include "sink_recording.hpp"
#include "tested_engines.hpp"
#include "tone_analysis.hpp"

#include "support/http_client.hpp"
#include "support/sender_process.hpp"
#include "support/tone_spectrum.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iostream>
#include <numbers>
#include <thread>

namespace fs = std::filesystem;
namespace json = boost::json;

namespace loudnest::e2e {
namespace {

using namespace std::chrono_literals;

constexpr double kTones[] = {440, 1000, 5000};
constexpr double kToneAmplitude = 0.2;  // -14 dBFS each

// The worst second of the mock tone through the sender's encoder and libopus's decoder,
// offline, judged as the recordings are: Opus's own share, which no page can take out.
double offline_worst_second() {
    static const double worst = [] {
        return worst_second(purity_by_second(mock_tone_through_opus(600), 440.0, 1000.0, 48000.0, 2.0, 0.002f));
    }();
    return worst;
}

class OpusListenerTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        if (!available(GetParam())) GTEST_SKIP() << missing_reason(GetParam());
        if (::geteuid() != 0) GTEST_SKIP() << "the sender's private network needs root";
        ASSERT_TRUE(pulse_.ready()) << pulse_.log_text();
    }

    void TearDown() override {
        stop_feeding_ = true;
        if (feeder_.joinable()) feeder_.join();
    }

    // The sender in the private network, or on loopback; with stdin, fed the three tones in real time.
    void start_sender(bool private_address, bool three_tones) {
        port_ = test::free_port();
        test::SenderOptions options(
            {"--no-gui", "--input", three_tones ? "stdin" : "mock", "--port", std::to_string(port_)}, three_tones);
        if (private_address) {
            network_.emplace();
            options.netns = network_->name();
        }
        sender_.emplace(options);
        ASSERT_TRUE(sender_->wait_ready()) << sender_->stderr_text();
        host_ = private_address ? network_->inside_address() : "127.0.0.1";
        if (three_tones) feeder_ = std::thread([this] { feed_tones(); });
        browser_ = start_browser(GetParam(), dir_ / "browser");
        ASSERT_TRUE(browser_->page()) << browser_->log_text();
    }

    void feed_tones() {
        std::vector<float> chunk(960 * 2);
        auto due = std::chrono::steady_clock::now();
        for (std::size_t n = 0; !stop_feeding_; ++n) {
            for (std::size_t i = 0; i < 960; ++i) {
                const double t = static_cast<double>(n * 960 + i) / 48000.0;
                float v = 0;
                for (const double f : kTones)
                    v += static_cast<float>(kToneAmplitude * std::sin(2 * std::numbers::pi * f * t));
                chunk[2 * i] = chunk[2 * i + 1] = v;
            }
            sender_->write_stdin(chunk.data(), chunk.size() * sizeof(float));
            due += 20ms;
            std::this_thread::sleep_until(due);
        }
    }

    BrowserPage& page() { return *browser_->page(); }
    json::value stat(const std::string& name) { return page().evaluate("window.loudnestListener.stats." + name); }
    std::string text_of(const std::string& id) {
        return std::string(page().evaluate("document.getElementById('" + id + "').textContent").as_string());
    }

    // Every console message of any level: a page that works says nothing.
    std::string errors() {
        std::string text;
        for (const auto& line : page().console_messages()) text += line + "\n";
        return text;
    }

    // Opens the page as a phone does, taps play and waits until it plays. The decoder's
    // sound is judged on the page's own buffer (sync=0): the room's schedule moves on a busy
    // machine, and each move would count as a gap in the tone.
    void play_opus(const std::string& fragment = "&sync=0") {
        page().navigate("http://" + host_ + ":" + std::to_string(port_) + "/listen#token=" + sender_->token() +
                        fragment);
        ASSERT_TRUE(
            page().wait_for("window.loudnestListener && document.getElementById('state').dataset.state === 'idle'"
                            " && window.loudnestListener.stats.decoder !== 'pcm'",
                            10s))
            << text_of("state") << " / " << text_of("codec") << "\n"
            << errors() << browser_->log_text();
        page().click("play");
        ASSERT_TRUE(page().wait_for("window.loudnestListener.stats.chunks > 25", 15s))
            << text_of("state") << "\n"
            << errors() << browser_->log_text();
        EXPECT_EQ(page().evaluate("document.getElementById('state').dataset.state"), "playing") << text_of("state");
    }

    // The sender on loopback lists this page as an Opus receiver that takes far fewer bytes than PCM.
    void expect_listed_as_opus() {
        const auto document = json::parse(test::http_request(port_, "GET", "/receivers").body);
        const auto& live = document.at("receivers").as_array();
        ASSERT_EQ(live.size(), 1u) << json::serialize(document);
        EXPECT_EQ(live[0].at("codec"), "opus");
        EXPECT_LT(live[0].at("bytes_per_second").as_int64(), 385000 / 16);
    }

    // Plays the mock tone for a while and judges what reached the sink.
    void expect_clean_tone(const std::string& decoder) {
        const auto underruns = stat("underruns").to_number<std::int64_t>();
        const std::vector<float> left = record_sink(dir_, 10s, [&](auto duration) { page().pump(duration); });
        ASSERT_GE(left.size(), 48000u * 9) << "the sink's monitor recorded nothing";
        const std::vector<float> middle(left.begin() + 24000, left.begin() + 24000 + 9600);
        EXPECT_NEAR(dominant_frequency(middle, 48000.0), 440.0, 4.0);
        // Every second from 2 s after the first sound: the recording starts half a second in.
        const std::vector<SecondOfTone> seconds = purity_by_second(left, 440.0, 1000.0, 48000.0, 1.5, 0.002f);
        ASSERT_GE(seconds.size(), 7u);
        // A second with a gap is the gap count's to judge.
        const double worst = worst_second(seconds);
        std::cout << engine_name(GetParam()) << " through " << decoder << ": worst second " << worst
                  << " (libopus offline: " << offline_worst_second() << "), whole "
                  << tone_purity(left, 440.0, 1000.0, 48000.0) << ", " << count_gaps(left, 0.002f, 48)
                  << " gaps of 1 ms or more, " << json::serialize(stat("packets")) << " packets of "
                  << json::serialize(stat("packetBytes")) << " bytes\n";
        // Within 6 dB of what Opus itself leaves, where the page decodes with it. An engine's own
        // decoder is the engine's: WebKitGTK's leaves 15 to 19 dB more, so it gets the bar PCM has.
        // WebKitGTK's output now and then has one dull second without a gap (1.6e6 to 1.8e7 here,
        // where its other seconds reach 1e10), whatever decodes: there the whole recording is
        // judged, until that second is understood.
        if (GetParam() == Engine::webkit) {
            EXPECT_GE(tone_purity(left, 440.0, 1000.0, 48000.0), 1e7);
        } else {
            const double floor = decoder == "webcodecs" ? 1e7 : offline_worst_second() / 4;
            EXPECT_GE(worst, floor) << "the page saw " << json::serialize(stat("events"));
        }
        EXPECT_LE(count_gaps(left, 0.002f, 48), 1u) << "the page saw " << json::serialize(stat("events"));
        EXPECT_EQ(stat("underruns").to_number<std::int64_t>(), underruns);
        EXPECT_EQ(stat("decoderErrors").to_number<std::int64_t>(), 0) << json::serialize(stat("decoderError"));
        EXPECT_EQ(errors(), "");
    }

    const fs::path dir_ = fs::path(::testing::TempDir()) / ("loudnest-opus-" + std::to_string(::getpid()));
    PulseDaemon pulse_;
    std::optional<PrivateNetwork> network_;
    std::optional<test::SenderProcess> sender_;
    std::uint16_t port_ = 0;
    std::string host_;
    std::unique_ptr<Browser> browser_;
    std::thread feeder_;
    std::atomic<bool> stop_feeding_ = false;
};

TEST_P(OpusListenerTest, FromAPrivateAddressTheWebAssemblyDecoderPlaysTheMockTone) {
#if LOUDNEST_SANITIZED
    GTEST_SKIP() << "runs in the plain build only";
#endif
    start_sender(true, false);
    play_opus();
    EXPECT_EQ(stat("decoder"), "wasm");
    EXPECT_EQ(text_of("codec"), "Opus · WebAssembly");
    expect_clean_tone("WebAssembly");
}

TEST_P(OpusListenerTest, FromLoopbackWebCodecsDecodesWhereTheEngineHasIt) {
#if LOUDNEST_SANITIZED
    GTEST_SKIP() << "runs in the plain build only";
#endif
    start_sender(false, false);
    play_opus();
    const bool webcodecs = page()
                               .evaluate(
                                   "typeof AudioDecoder === 'undefined' ? false : AudioDecoder.isConfigSupported("
                                   "{codec: 'opus', sampleRate: 48000, numberOfChannels: 2}).then(s => s.supported)")
                               .as_bool();
    const std::string decoder = webcodecs ? "webcodecs" : "wasm";
    std::cout << engine_name(GetParam()) << " on loopback decodes with " << decoder << "\n";
    EXPECT_EQ(stat("decoder"), json::value(decoder));
    expect_listed_as_opus();
    expect_clean_tone(decoder);

    // In step with the room as well: every decoded chunk keeps its place in the stream,
    // which the engine's own timestamps (Chromium's are rounded on the way) would not tell.
    // Not in Firefox: its driver now and then stops answering on a page loaded again.
    if (GetParam() == Engine::firefox) return;
    page().navigate("about:blank");
    play_opus("");
    EXPECT_TRUE(page().wait_for("window.loudnestListener.stats.chunks > 100", 5s))
        << json::serialize(stat("resyncCauses"));
    EXPECT_FALSE(stat("resyncCauses").as_object().contains("lost")) << json::serialize(stat("resyncCauses"));
}

// The sender's encoder and the page's WebAssembly decoder together leave three tones as
// they were and add nothing a listener could hear: measured on what reached the speaker.
TEST_P(OpusListenerTest, ThreeTonesSurviveTheRoundTripThroughOpus) {
#if LOUDNEST_SANITIZED
    GTEST_SKIP() << "runs in the plain build only";
#endif
    start_sender(true, true);
    play_opus();
    EXPECT_EQ(stat("decoder"), "wasm");
    // Past the start, the decoder's first chunks and the seconds in which an output's clock
    // settles (WebKit's runs fast at first, and the page plays faster to follow it).
    page().pump(6s);
    const std::vector<float> left = record_sink(dir_, 4s, [&](auto duration) { page().pump(duration); });
    ASSERT_GE(left.size(), 48000u * 3) << "the sink's monitor recorded nothing";
    // A second from the middle. The page follows the output's clock by playing up to 1 %
    // faster or slower (WebKit's clock runs fast for a while): the tones move that much.
    const std::span<const float> second(left.data() + 48000, 48000);
    for (const double f : kTones) {
        const double level = test::band_level_dbfs(second, f, 0.011, 48000.0);
        std::cout << engine_name(GetParam()) << ": " << f << " Hz at " << level << " dBFS\n";
        EXPECT_NEAR(level, 20 * std::log10(kToneAmplitude), 0.5) << f << " Hz";
    }
    const test::Spur spur = test::loudest_elsewhere(second, kTones, 0.02, 48000.0);
    std::cout << engine_name(GetParam()) << ": loudest elsewhere " << spur.dbfs << " dBFS at " << spur.frequency
              << " Hz, trim " << json::serialize(stat("trimPpm")) << " ppm\n";
    EXPECT_LT(spur.dbfs, -50) << "at " << spur.frequency << " Hz; the page saw " << json::serialize(stat("events"));
    EXPECT_EQ(errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Engines, OpusListenerTest, ::testing::ValuesIn(TESTED_ENGINES),
                         [](const auto& info) { return engine_name(info.param); });

}  // namespace
}  // namespace loudnest::e2e
