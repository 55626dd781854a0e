// The browser listener in each engine that phones' browsers are built on, opened as a phone
// opens it: from the sender's private address, which browsers do not treat as a secure
// context, with a real click.
#include "browser_page.hpp"
#include "private_network.hpp"
#include "pulse_daemon.hpp"
#include "sink_recording.hpp"
#include "tested_engines.hpp"
#include "tone_analysis.hpp"

#include "support/sender_process.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace fs = std::filesystem;
namespace json = boost::json;

namespace loudnest::e2e {
namespace {

using namespace std::chrono_literals;

class ListenerEngineTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        if (!available(GetParam())) GTEST_SKIP() << missing_reason(GetParam());
        if (::geteuid() != 0) GTEST_SKIP() << "the sender's private network needs root";
        ASSERT_TRUE(pulse_.ready()) << pulse_.log_text();
        const std::uint16_t port = test::free_port();
        test::SenderOptions options({"--no-gui", "--input", "mock", "--port", std::to_string(port)});
        options.netns = network_.name();
        sender_.emplace(options);
        ASSERT_TRUE(sender_->wait_ready()) << sender_->stderr_text();
        origin_ = "http://" + network_.inside_address() + ":" + std::to_string(port);
        browser_ = start_browser(GetParam(), dir_ / "browser");
        ASSERT_TRUE(browser_->page()) << browser_->log_text();
    }

    BrowserPage& page() { return *browser_->page(); }

    json::value stat(const std::string& name) { return page().evaluate("window.loudnestListener.stats." + name); }
    std::string state() {
        return std::string(page().evaluate("document.getElementById('state').dataset.state").as_string());
    }
    std::string state_text() {
        return std::string(page().evaluate("document.getElementById('state').textContent").as_string());
    }

    // Every console message of any level: a page that works says nothing.
    std::string messages() {
        std::string text;
        for (const auto& line : page().console_messages()) text += line + "\n";
        return text;
    }

    const fs::path dir_ = fs::path(::testing::TempDir()) / ("loudnest-engines-" + std::to_string(::getpid()));
    PulseDaemon pulse_;
    PrivateNetwork network_;
    std::optional<test::SenderProcess> sender_;
    std::string origin_;
    std::unique_ptr<Browser> browser_;
};

TEST_P(ListenerEngineTest, PlaysTheToneCleanlyInEverySecondWithoutAConsoleMessage) {
#if LOUDNEST_SANITIZED
    // Half a minute of sound per engine belongs to one suite, not three.
    GTEST_SKIP() << "runs in the plain build only";
#endif
    // The page's own buffer, said outright: the room's fixed delay is the sync test's subject.
    // PCM, the stream of browsers without an Opus decoder: Opus has tests of its own.
    page().navigate(origin_ + "/listen#token=" + sender_->token() + "&sync=0&codec=pcm");
    // Sound waits for the user here, as on a phone: only the click below may start it.
    EXPECT_EQ(page().evaluate(
                  "(async () => { const c = new AudioContext(); const s = c.state; await c.close(); return s; })()"),
              "suspended");
    // Connected before the tap: the tap only starts the sound.
    ASSERT_TRUE(
        page().wait_for("window.loudnestListener && document.getElementById('state').dataset.state === 'idle'", 5s));
    // Recorded from before the tap, so that the first sound is in the recording.
    bool started = false;
    std::int64_t underruns = 0;
    const std::vector<float> left = record_sink(dir_, 32s, [&](auto duration) {
        const auto tapped = std::chrono::steady_clock::now();
        page().click("play");
        started = page().wait_for("window.loudnestListener.stats.chunks > 25", 15s);
        if (started) underruns = stat("underruns").to_number<std::int64_t>();
        const auto left_over = duration - (std::chrono::steady_clock::now() - tapped);
        page().pump(std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(left_over)));
    });
    ASSERT_TRUE(started) << state_text() << "\n" << browser_->log_text();
    EXPECT_EQ(state(), "playing") << state_text();
    // The lock screen and the notification say what plays, where the engine has Media Session.
    EXPECT_EQ(page().evaluate("'mediaSession' in navigator && navigator.mediaSession.metadata"
                              " ? [navigator.mediaSession.metadata.title, navigator.mediaSession.playbackState]"
                              " : ['PC Loudnest', 'playing']"),
              json::parse(R"(["PC Loudnest","playing"])"));

    ASSERT_GE(left.size(), 48000u * 28) << "the sink's monitor recorded nothing";
    const std::vector<float> middle(left.end() - 24000 - 9600, left.end() - 24000);
    EXPECT_NEAR(dominant_frequency(middle, 48000.0), 440.0, 4.0);
    // A page that repeated or dropped single frames to follow the clocks clicks, and its
    // purity falls to 1e5..1e6; so does one whose interpolator is coarse while it trims.
    // Every second counts, from when the output has settled and the trim may start; but for
    // one with a gap, which the gap count below judges.
    const std::vector<SecondOfTone> seconds = purity_by_second(left, 440.0, 1000.0, 48000.0, 2.0, 0.002f);
    ASSERT_GE(seconds.size(), 24u) << "the tone sounded for less than 26 s";
    const double worst = worst_second(seconds);
    std::size_t worst_at = 0;
    std::vector<double> sorted;
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        sorted.push_back(seconds[i].purity);
        if (seconds[i].purity == worst) worst_at = i + 2;
    }
    std::sort(sorted.begin(), sorted.end());
    // A gap of a millisecond is an underrun in the sink.
    const std::size_t gap = longest_gap(left, 0.002f);
    const std::size_t gaps = count_gaps(left, 0.002f, 48);
    const json::value tap_to_sound = stat("tapToSoundMs");
    std::cout << engine_name(GetParam()) << ": worst second " << worst << " (" << worst_at
              << " s after the first sound), median second " << sorted[sorted.size() / 2] << ", whole "
              << tone_purity(left, 440.0, 1000.0, 48000.0) << ", longest gap " << gap << " samples, " << gaps
              << " gaps of 1 ms or more, tap to sound " << json::serialize(tap_to_sound)
              << " ms (the engine's output started after " << json::serialize(stat("outputStartMs"))
              << " ms), rate trim " << json::serialize(stat("trimPpm")) << " ppm, buffer target "
              << json::serialize(stat("targetMs")) << " ms\n";
    RecordProperty("tap_to_sound_ms", json::serialize(tap_to_sound));
    RecordProperty("output_start_ms", json::serialize(stat("outputStartMs")));
    const std::string events = json::serialize(stat("events"));
    EXPECT_GE(worst, 1e7) << "clicks, drops, repeats or interpolation products in the tone, worst " << worst_at
                          << " s after the first sound; the page saw " << events;
    // The page never leaves a gap of its own (its counters below); an engine's output can
    // still miss a deadline on a busy machine, once in a while (bench/README.md).
    EXPECT_LE(gaps, 1u) << "gaps of 1 ms or more in the tone, the longest at " << gap_at(left, 0.002f) / 48
                        << " ms; the page saw " << events;
    EXPECT_EQ(stat("underruns").to_number<std::int64_t>(), underruns);
    EXPECT_EQ(stat("dropped").to_number<std::int64_t>(), 0);
    EXPECT_EQ(messages(), "");
}

TEST_P(ListenerEngineTest, AWrongTokenIsSaidAndNothingPlays) {
    page().navigate(origin_ + "/listen#token=WRONGWRONGWRONGWRONGWRON");
    ASSERT_TRUE(page().wait_for("document.getElementById('state').dataset.state === 'wrong-token'", 10s))
        << state_text();
    EXPECT_NE(state_text().find("토큰이 올바르지 않습니다"), std::string::npos) << state_text();
    page().click("play");
    const std::vector<float> left = record_sink(dir_, 1500ms, [&](auto duration) { page().pump(duration); });
    float peak = 0;
    for (float s : left) peak = std::max(peak, std::fabs(s));
    EXPECT_LT(peak, 1e-4f) << "sound from a page whose token was refused";
    EXPECT_EQ(stat("chunks").to_number<std::int64_t>(), 0);
    EXPECT_EQ(state(), "wrong-token");
    // The refused socket is the engine's own report, not the page's: only the page's
    // console errors count.
    for (const auto& line : page().console_errors()) {
        EXPECT_NE(line.find("/ws?token="), std::string::npos) << "unexpected console error: " << line;
    }
}

// The console check above can fail: what the page's policy blocks and what it logs as an
// error do show, in every engine.
TEST_P(ListenerEngineTest, APolicyViolationAndAConsoleErrorShowInTheList) {
    page().navigate(origin_ + "/listen#token=" + sender_->token());
    const struct {
        const char* script;
        const char* shown;
    } cases[] = {
        {"document.body.appendChild(document.createElement('img')).src = 'data:image/png;base64,iVBORw0KGgo='", "data"},
        {"console.error('deliberate error 7')", "deliberate error 7"},
    };
    for (const auto& c : cases) {
        const std::size_t before = page().console_errors().size();
        page().evaluate(c.script);
        std::vector<std::string> errors;
        for (int attempt = 0; attempt < 40 && errors.size() <= before; ++attempt) {
            page().pump(50ms);
            errors = page().console_errors();
        }
        ASSERT_EQ(errors.size(), before + 1) << c.script;
        EXPECT_NE(errors.back().find(c.shown), std::string::npos) << errors.back();
    }
}

// What a page answers arrives as the same JSON from every engine, and what it throws is thrown.
TEST_P(ListenerEngineTest, EvaluateAnswersPlainJsonAndThrowsWhatThePageThrows) {
    page().navigate(origin_ + "/listen#token=" + sender_->token());
    const struct {
        const char* expression;
        const char* json;
    } cases[] = {
        {"1 + 1", "2"},
        {"0.5 * 3", "1.5"},
        {"'a' + 'b'", "\"ab\""},
        {"undefined", "null"},
        {"[1, 'x', {a: [true, null]}]", "[1,\"x\",{\"a\":[true,null]}]"},
        {"new Promise((resolve) => setTimeout(() => resolve({late: 42}), 100))", "{\"late\":42}"},
        {"document.getElementById('play').tagName", "\"BUTTON\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page().evaluate(c.expression), json::parse(c.json)) << c.expression;
    }
    try {
        page().evaluate("(() => { throw new Error('thrown on purpose'); })()");
        ADD_FAILURE() << "a thrown error came back as a value";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("thrown on purpose"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(page().wait_for("false", 300ms));
}

INSTANTIATE_TEST_SUITE_P(Engines, ListenerEngineTest, ::testing::ValuesIn(TESTED_ENGINES),
                         [](const auto& info) { return engine_name(info.param); });

}  // namespace
}  // namespace loudnest::e2e
