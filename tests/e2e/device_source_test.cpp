/*
 * Tests the sender's device input end to end against real sound servers: a tone is played on the
 * server, the sender captures the default monitor, and the samples a client receives are checked
 * for their frequency. Each test first waits on the health document for the state it needs, then
 * checks the source's name, its running flag and its last error. Other tests cover a server that
 * dies, one that is absent, and a capture command in place of the device.
 */
#include "headless_sender_test.hpp"
#include "pulse_daemon.hpp"
#include "sound_server.hpp"
#include "tone_analysis.hpp"

#include "support/health_probe.hpp"
#include "support/http_client.hpp"
#include "support/sender_process.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

namespace json = boost::json;

namespace loudnest::e2e {
namespace {

using test::health;
using test::last_error;
using test::wait_for_health;

// Sets device input as the default; a test can still pass other arguments, as the one for the
// capture command does.
class DeviceSourceTest : public HeadlessSenderTest {
protected:
    void start_sender(const std::vector<std::string>& input_args = {"--input", "device"}) {
        HeadlessSenderTest::start_sender(input_args);
    }
};

class DeviceSourceOnEachServerTest : public DeviceSourceTest, public ::testing::WithParamInterface<ServerKind> {
protected:
    // The sender ends first: a client left running would make the server's runtime directory
    // again while the server removes it.
    void TearDown() override {
        sender_.reset();
        server_.reset();
    }

    // Started while the fixture is constructed, so it is up or has failed before the test body
    // runs, which is why the body begins with `ready()`.
    std::unique_ptr<SoundServer> server_ = start_sound_server(GetParam(), 48000);
};

INSTANTIATE_TEST_SUITE_P(Servers, DeviceSourceOnEachServerTest, ::testing::ValuesIn(ALL_SERVER_KINDS),
                         [](const auto& info) { return kind_name(info.param); });

TEST_P(DeviceSourceOnEachServerTest, StreamsTheDefaultMonitorAtItsRateOf48000) {
    ASSERT_TRUE(server_->ready()) << server_->log_text();
    server_->play_tone(48000);
    start_sender();
    // The first frames show that the device has been opened; until then the source may still carry
    // its "resolving" name.
    const auto doc = wait_for_health(port_, [](const json::object& d) { return d.at("audio_frames").as_int64() > 0; });
    const std::string source(doc.at("audio_source").as_string());
    // The audio library names the monitor by PulseAudio's description of it ("Monitor of Null
    // Output"), but on PipeWire by that of its sink ("loudnest_e2e Audio/Sink sink").
    const std::string name = GetParam() == ServerKind::PipeWire ? "loudnest_e2e" : "Monitor of ";
    EXPECT_TRUE(source.starts_with("device: " + name)) << source;
    EXPECT_TRUE(source.ends_with(" (48000Hz 2ch F32)")) << source;
    EXPECT_TRUE(doc.at("audio_source_running").as_bool());
    EXPECT_EQ(last_error(doc), "<none>");

    const auto left = loud_left_channel(port_, sender_->token());
    // 9600 samples are 0.2 s at 48000 Hz, or 88 periods of the 440 Hz tone.
    ASSERT_EQ(left.size(), 9600u) << "no tone reached the client";
    // A tolerance of 4 Hz is narrow enough to catch a mixed-up rate: 44100 Hz samples read as
    // 48000 Hz would show about 479 Hz.
    EXPECT_NEAR(dominant_frequency(left, 48000.0), 440.0, 4.0);
}

TEST_F(DeviceSourceTest, At44100TheDeviceStreamsUnconvertedWithAWarning) {
    PulseDaemon pulse;
    ASSERT_TRUE(pulse.ready()) << pulse.log_text();
    pulse.play_tone(44100);
    start_sender();
    const auto doc = wait_for_health(port_, [](const json::object& d) { return d.at("audio_frames").as_int64() > 0; });
    EXPECT_TRUE(std::string(doc.at("audio_source").as_string()).ends_with(" (44100Hz 2ch F32)")) << doc;
    EXPECT_TRUE(doc.at("audio_source_running").as_bool());
    // The warning uses the same field as errors, although the source is running.
    EXPECT_EQ(last_error(doc), "input device is 44100Hz; best result needs 48000Hz");

    // The samples keep the device's rate: the tone sits at 440 Hz only when read at 44100 Hz.
    const auto left = loud_left_channel(port_, sender_->token());
    ASSERT_EQ(left.size(), 9600u) << "no tone reached the client";
    EXPECT_NEAR(dominant_frequency(left, 44100.0), 440.0, 4.0);
    // The same samples read at the wrong rate give 440 * 48000 / 44100, about 478.9 Hz, which
    // shows that nothing resampled them on the way.
    EXPECT_NEAR(dominant_frequency(left, 48000.0), 440.0 * 48000.0 / 44100.0, 4.0);
}

TEST_F(DeviceSourceTest, AStreamErrorIsRecordedAndTheSourceStaysUp) {
    PulseDaemon pulse(48000);
    ASSERT_TRUE(pulse.ready()) << pulse.log_text();
    start_sender();
    wait_for_health(port_, [](const json::object& d) { return d.at("audio_frames").as_int64() > 0; });
    // Frames have been seen by now, so the server goes away under an open stream and not during
    // start-up.
    pulse.stop();
    const auto doc =
        wait_for_health(port_, [](const json::object& d) { return last_error(d).starts_with("input stream error: "); });
    EXPECT_TRUE(last_error(doc).starts_with("input stream error: ")) << last_error(doc);
    EXPECT_TRUE(doc.at("audio_source_running").as_bool());
    // The dead stream is ended rather than read again and again: the count comes to rest.
    bool at_rest = false;
    // Chunks already on their way may still raise the count after the error, so two equal readings
    // 200 ms apart are looked for, over at most 50 rounds or about 10 s.
    for (int i = 0; i < 50 && !at_rest; ++i) {
        const auto before = health(port_).at("audio_frames").as_int64();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        at_rest = health(port_).at("audio_frames").as_int64() == before;
    }
    EXPECT_TRUE(at_rest) << "chunks keep coming from a stream whose server is gone";
    // Checked again after the count has settled: the error must still be on record, and the page
    // must still be served.
    EXPECT_TRUE(last_error(health(port_)).starts_with("input stream error: "));
    EXPECT_EQ(test::http_request(port_, "GET", "/").status, 200);
}

TEST_F(DeviceSourceTest, WithoutASoundServerTheStatisticsSaySoAndTheServiceRuns) {
    PulseDaemon nothing(std::nullopt, /*start=*/false);
    start_sender();
    // No frame will ever come here, so the wait is for the error instead.
    const auto doc = wait_for_health(port_, [](const json::object& d) { return !d.at("last_audio_error").is_null(); });
    EXPECT_EQ(last_error(doc), "no default input device available");
    EXPECT_FALSE(doc.at("audio_source_running").as_bool());
    // The name keeps its initial text because no device was found to replace it.
    EXPECT_EQ(doc.at("audio_source").as_string(), "device: resolving default input device");
    EXPECT_EQ(test::http_request(port_, "GET", "/").status, 200);
    // No exit status within 1 ms means that the sender is still running.
    EXPECT_FALSE(sender_->wait_exit(std::chrono::milliseconds(1)));
}

// The command the README gives for streaming a Linux desktop today.
TEST_F(DeviceSourceTest, ParecOfTheDefaultMonitorWorksAsACaptureCommand) {
    PulseDaemon pulse;
    ASSERT_TRUE(pulse.ready()) << pulse.log_text();
    pulse.play_tone(44100);
    // The tone is played at 44100 Hz, but parec asks for 48000 Hz and the server converts. So the
    // tone is found at 440 Hz when read at 48000 Hz, unlike in the device test at 44100 Hz.
    const std::string command =
        "parec --device=@DEFAULT_MONITOR@ --format=float32le --rate=48000 --channels=2 --raw --latency-msec=20";
    start_sender({"--capture-command", command});
    const auto doc = wait_for_health(port_, [](const json::object& d) { return d.at("audio_frames").as_int64() > 0; });
    // A capture command is reported by its own text, without the "device: " prefix or a format.
    EXPECT_EQ(doc.at("audio_source").as_string(), command);
    EXPECT_TRUE(doc.at("audio_source_running").as_bool());

    const auto left = loud_left_channel(port_, sender_->token());
    ASSERT_EQ(left.size(), 9600u) << "no tone reached the client";
    EXPECT_NEAR(dominant_frequency(left, 48000.0), 440.0, 4.0);
}

}  // namespace
}  // namespace loudnest::e2e
