// The helper's sound-server backend against a real server (PulseAudio, and PipeWire's PulseAudio
// server): devices, defaults and recording.

#include "sound_server.hpp"
#include "tone_analysis.hpp"

#include "backends/pulse/pulse_backend.hpp"
#include "engine/device_policy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace loudnest::e2e {
namespace {

using namespace std::chrono_literals;
using namespace loudnest::helper;

constexpr const char* LOOPBACK = "loudnest_e2e_loopback";

// What a capture on the backend delivered: the left channel from the first loud sample on,
// and the states it reported.
struct Recording {
    // Guards left and states, which the callbacks write while the test's thread waits on or reads
    // them.
    std::mutex mutex;
    std::condition_variable grew;
    std::vector<float> left;
    std::vector<std::string> states;

    // Both callbacks capture this, so the Recording must stay in place and outlive the capture
    // they are handed to. The tests declare it before the stream for that reason. Each callback
    // releases the lock before it notifies, so a woken waiter can take the mutex at once.
    CaptureCallbacks callbacks() {
        return {[this](std::span<const float> samples) {
                    {
                        std::lock_guard lock(mutex);
                        // Samples come interleaved, left then right, so a step of 2 visits the
                        // left ones. An unpaired sample at the end is dropped.
                        for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
                            // The first left sample louder than 0.25 opens the recording, and from
                            // then on quiet ones are kept too, so the waveform has no gaps at its
                            // zero crossings. Left samples 0.1, 0.3, 0.0 are stored as 0.3, 0.0. A
                            // tone at half scale peaks near 0.5 and passes the threshold.
                            if (std::fabs(samples[i]) > 0.25f || !left.empty()) left.push_back(samples[i]);
                        }
                    }
                    grew.notify_all();
                },
                [this](const CaptureEvent& event) {
                    {
                        std::lock_guard lock(mutex);
                        if (const auto* status = std::get_if<capture_event::Status>(&event)) {
                            states.push_back(status_line(status->state));
                        } else if (std::holds_alternative<capture_event::Started>(event)) {
                            states.push_back("started");
                        }
                    }
                    grew.notify_all();
                }};
    }

    // Searches every state reported so far, so one that arrived before the call counts as well.
    // Returns false when 10 seconds pass without a match.
    bool wait_for_state(const std::string& prefix) {
        std::unique_lock lock(mutex);
        return grew.wait_for(lock, 10s, [&] {
            return std::any_of(states.begin(), states.end(),
                               [&](const std::string& s) { return s.starts_with(prefix); });
        });
    }

    // Returns a copy of what is there after at most 10 seconds. It can be shorter than frames
    // after a timeout, or longer when a block overshoots, so the caller checks the size.
    std::vector<float> wait_for(std::size_t frames) {
        std::unique_lock lock(mutex);
        grew.wait_for(lock, 10s, [&] { return left.size() >= frames; });
        return left;
    }
};

class PulseBackendTest : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_->ready()) << server_->log_text();
        ASSERT_TRUE(server_->add_null_sink(LOOPBACK, "BlackHole 2ch"));
    }

    // The pointer goes into the caller's vector and is valid only as long as that vector is left
    // alone; null when no device has the id.
    const AudioDevice* device(const std::vector<AudioDevice>& devices, const std::string& unique_id) {
        const auto found = std::find_if(devices.begin(), devices.end(),
                                        [&](const AudioDevice& d) { return d.unique_id == unique_id; });
        return found == devices.end() ? nullptr : &*found;
    }

    // Declared before backend_, so the server is created first and destroyed last.
    const std::unique_ptr<SoundServer> server_ = start_sound_server(GetParam(), 48000);
    PulseBackend backend_;
};

INSTANTIATE_TEST_SUITE_P(Servers, PulseBackendTest, ::testing::ValuesIn(ALL_SERVER_KINDS),
                         [](const auto& info) { return kind_name(info.param); });

TEST_P(PulseBackendTest, SinksAreDevicesWhoseMonitorsAreTheirInputs) {
    const auto devices = backend_.devices();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2u) << "two sinks; their monitors are their inputs, not devices";
    // Ids must hold across reads, because the tests pass an id from one read to later calls and
    // compare it with later answers.
    EXPECT_EQ(backend_.devices()->at(0).id, devices->at(0).id) << "the same ids on every read";

    const auto loopback = find_virtual_system_audio_device(*devices);
    ASSERT_TRUE(loopback);
    EXPECT_EQ(loopback->name, "BlackHole 2ch");
    EXPECT_EQ(loopback->unique_id, LOOPBACK);
    EXPECT_TRUE(loopback->has_inputs);
    EXPECT_TRUE(loopback->has_outputs);

    const auto speakers = backend_.default_device(DeviceRole::Output);
    // The outer check is that the read succeeded, the inner one that a default exists; hence the
    // double dereference for the id below.
    ASSERT_TRUE(speakers && *speakers);
    const AudioDevice* sink = device(*devices, SoundServer::SINK);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->id, **speakers);
    EXPECT_TRUE(sink->settable_volume);
    EXPECT_EQ(*backend_.default_device(DeviceRole::SystemOutput), *speakers);
    EXPECT_FALSE(backend_.set_default_device(DeviceRole::Output, "sink:no_such_sink"));
}

TEST_P(PulseBackendTest, DefaultsAreReadAndSetThroughTheServer) {
    const auto loopback = find_virtual_system_audio_device(*backend_.devices());
    ASSERT_TRUE(loopback);
    const auto speakers = *backend_.default_device(DeviceRole::Output);

    // Selecting the loopback as input records its monitor.
    EXPECT_TRUE(backend_.set_default_device(DeviceRole::Input, loopback->id));
    EXPECT_EQ(server_->pactl_output({"get-default-source"}), std::string(LOOPBACK) + ".monitor");
    // The server names the monitor as its default source, yet the backend answers with the id of
    // the sink's device, the same one that was set.
    EXPECT_EQ(*backend_.default_device(DeviceRole::Input), loopback->id);

    // With the loopback as the output, the speakers are put back.
    ASSERT_TRUE(backend_.set_default_device(DeviceRole::Output, loopback->id));
    EXPECT_EQ(server_->pactl_output({"get-default-sink"}), LOOPBACK);
    EXPECT_TRUE(restore_physical_output_if_needed(backend_));
    EXPECT_EQ(server_->pactl_output({"get-default-sink"}), SoundServer::SINK);
    EXPECT_EQ(*backend_.default_device(DeviceRole::Output), speakers);
    // The output is already the speakers after the first call, so a second one has nothing to
    // restore and returns nothing.
    EXPECT_EQ(restore_physical_output_if_needed(backend_), std::nullopt);
}

TEST_P(PulseBackendTest, ACaptureOfTheLoopbackRecordsItsMonitorAndSaysSo) {
    // Two different tones play at once, so the frequency found at the end tells which sink was
    // recorded.
    server_->play_tone(48000, 440);
    server_->play_tone(48000, 660, LOOPBACK);
    Recording recording;
    auto stream = backend_.start(InputDevice{LOOPBACK, "BlackHole 2ch"}, recording.callbacks());
    ASSERT_TRUE(stream) << stream.error().one_line();
    // 9600 frames are 0.2 s at 48000 Hz, which holds 132 whole cycles of 660 Hz.
    auto left = recording.wait_for(9600);
    EXPECT_EQ(status_line((*stream)->progress()),
              "ok: recording the monitor of BlackHole 2ch, audioBuffers=0 audioBytes=0");
    // Ends the capture before its results are judged; the reset acts on the stream held inside the
    // result, not on the result itself.
    stream->reset();
    ASSERT_GE(left.size(), 9600u);
    // Cuts off any surplus, so the analysis runs on the same length each time.
    left.resize(9600);
    EXPECT_NEAR(dominant_frequency(left, 48000.0), 660.0, 4.0);
    std::lock_guard lock(recording.mutex);
    EXPECT_EQ(recording.states, (std::vector<std::string>{"ok: recording the monitor of BlackHole 2ch", "started"}));
}

TEST_P(PulseBackendTest, ASystemAudioCaptureSaysWhenTheServerGoesAndComesBack) {
    Recording recording;
    auto stream = backend_.start(SystemAudio{}, recording.callbacks());
    ASSERT_TRUE(stream) << stream.error().one_line();
    // The capture must be running before the server is stopped, or the loss below would not be one
    // it lived through.
    EXPECT_TRUE(recording.wait_for_state("ok: recording the monitor of "));
    server_->stop();
    EXPECT_TRUE(recording.wait_for_state("ok: sound server gone, sending silence until it is back"));
    ASSERT_TRUE(server_->restart()) << server_->log_text();
    EXPECT_TRUE(recording.wait_for_state("ok: sound server back after "));
    stream->reset();
    std::lock_guard lock(recording.mutex);
    // Waiting shows that at least one return was reported; counting over the whole history also
    // catches repeated ones.
    const auto backs = std::count_if(recording.states.begin(), recording.states.end(), [](const std::string& s) {
        return s.starts_with("ok: sound server back after ");
    });
    if (GetParam() == ServerKind::PulseAudio) {
        EXPECT_EQ(backs, 1) << ::testing::PrintToString(recording.states);
    } else {
        // PipeWire's PulseAudio server comes back with a stand-in "Dummy Output" until a sink
        // is there (here the test's null sink; on a desktop the cards'). A recording of the
        // stand-in's monitor ends when it goes, which reads as the server going once more.
        EXPECT_GE(backs, 1) << ::testing::PrintToString(recording.states);
        EXPECT_LE(backs, 2) << ::testing::PrintToString(recording.states);
    }
}

// A missing device must fail at the start call itself, with an error that names the id asked for,
// rather than give a stream that delivers nothing.
TEST_P(PulseBackendTest, ACaptureOfAMissingDeviceDoesNotStart) {
    Recording recording;
    const auto stream = backend_.start(InputDevice{"no_such_device", "Nothing"}, recording.callbacks());
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().one_line(), "no monitor to record: no input device named no_such_device");
}

}  // namespace
}  // namespace loudnest::e2e
