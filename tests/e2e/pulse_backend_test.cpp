// The helper's sound-server backend against a real daemon: devices, defaults and recording.

#include "pulse_daemon.hpp"
#include "tone_analysis.hpp"

#include "audio_devices.h"
#include "input_device_audio_capture.h"
#include "platform/pulse/pulse_audio_objects.h"
#include "platform/pulse/pulse_input_queues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace loudnest::e2e {
namespace {

using namespace std::chrono_literals;
using namespace loudnest::capture;

constexpr const char* LOOPBACK = "loudnest_e2e_loopback";

// Left-channel samples recorded through an input queue, re-enqueuing each buffer as the engine does.
struct Recording {
    std::mutex mutex;
    std::condition_variable grew;
    std::vector<float> left;

    static void callback(void* opaque, AudioInputQueue& queue, InputQueueBuffer& buffer) {
        auto* self = static_cast<Recording*>(opaque);
        {
            std::lock_guard lock(self->mutex);
            for (std::uint32_t offset = 0; offset + 8 <= buffer.audioDataByteSize; offset += 8) {
                float sample;
                std::memcpy(&sample, buffer.audioData + offset, 4);
                if (std::fabs(sample) > 0.25f || !self->left.empty()) self->left.push_back(sample);
            }
        }
        self->grew.notify_all();
        queue.enqueueBuffer(buffer);
    }

    std::vector<float> wait_for(std::size_t frames) {
        std::unique_lock lock(mutex);
        grew.wait_for(lock, 10s, [&] { return left.size() >= frames; });
        return left;
    }
};

class PulseBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pulse_.ready()) << pulse_.log_text();
        ASSERT_TRUE(pulse_.add_null_sink(LOOPBACK, "BlackHole 2ch"));
    }

    PulseDaemon pulse_{48000};
    pulse::PulseConnection connection_{"loudnest-e2e"};
    pulse::PulseAudioObjects objects_{connection_};
};

TEST_F(PulseBackendTest, ALoopbackNamedNullSinkIsTheVirtualDeviceWithInputsAndOutputs) {
    const auto devices = objects_.deviceList();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2u) << "two sinks; their monitors are their inputs, not devices";
    EXPECT_NE((*devices)[0], unknownAudioObject);
    EXPECT_NE((*devices)[1], unknownAudioObject);
    EXPECT_NE((*devices)[0], (*devices)[1]);
    EXPECT_EQ(objects_.deviceList(), devices) << "the same IDs on every read";

    const auto loopback = findVirtualSystemAudioDevice(objects_);
    ASSERT_TRUE(loopback);
    EXPECT_EQ(objects_.deviceName(*loopback), "BlackHole 2ch");
    EXPECT_EQ(objects_.deviceUniqueID(*loopback), LOOPBACK);
    EXPECT_EQ(objects_.streamChannelCounts(*loopback, AudioScope::input), std::vector<std::uint32_t>{2});
    EXPECT_EQ(objects_.streamChannelCounts(*loopback, AudioScope::output), std::vector<std::uint32_t>{2});

    const auto speakers = objects_.defaultDevice(DefaultDeviceRole::output);
    ASSERT_TRUE(speakers);
    EXPECT_EQ(objects_.deviceUniqueID(*speakers), PulseDaemon::SINK);
    EXPECT_TRUE(audioDeviceSupportsOutputVolume(objects_, *speakers));
    EXPECT_EQ(objects_.defaultDevice(DefaultDeviceRole::systemOutput), speakers);
    EXPECT_EQ(objects_.deviceName(unknownAudioObject), std::nullopt);
}

TEST_F(PulseBackendTest, DefaultsAreReadAndSetThroughTheServer) {
    const auto loopback = findVirtualSystemAudioDevice(objects_);
    ASSERT_TRUE(loopback);
    const auto speakers = objects_.defaultDevice(DefaultDeviceRole::output);
    ASSERT_TRUE(speakers);

    // Selecting the loopback as input records its monitor.
    EXPECT_EQ(objects_.setDefaultDevice(DefaultDeviceRole::input, *loopback), statusOK);
    EXPECT_EQ(pulse_.pactl_output({"get-default-source"}), std::string(LOOPBACK) + ".monitor");
    EXPECT_EQ(objects_.defaultDevice(DefaultDeviceRole::input), loopback);

    // With the loopback as the output, the helper puts the speakers back.
    ASSERT_EQ(objects_.setDefaultDevice(DefaultDeviceRole::output, *loopback), statusOK);
    EXPECT_EQ(pulse_.pactl_output({"get-default-sink"}), LOOPBACK);
    EXPECT_EQ(restorePhysicalOutputIfNeeded(objects_), objects_.deviceName(*speakers));
    EXPECT_EQ(pulse_.pactl_output({"get-default-sink"}), PulseDaemon::SINK);
    EXPECT_EQ(restorePhysicalOutputIfNeeded(objects_), std::nullopt);
}

TEST_F(PulseBackendTest, AnInputQueueOnTheLoopbackRecordsItsMonitor) {
    pulse_.play_tone(48000, 440);
    pulse_.play_tone(48000, 660, LOOPBACK);
    const auto loopback = findVirtualSystemAudioDevice(objects_);
    ASSERT_TRUE(loopback);
    const auto uid = objects_.deviceUniqueID(*loopback);
    ASSERT_TRUE(uid);

    pulse::PulseInputQueues queues;
    Recording recording;
    std::unique_ptr<AudioInputQueue> queue;
    ASSERT_EQ(queues.newInput(InputDeviceAudioCapture::requestedFormat(), &Recording::callback, &recording, queue),
              statusOK);
    ASSERT_EQ(queue->setCurrentDevice(*uid), statusOK);
    for (std::size_t i = 0; i < InputDeviceAudioCapture::bufferCount; ++i) {
        InputQueueBuffer* buffer = nullptr;
        ASSERT_EQ(queue->allocateBuffer(InputDeviceAudioCapture::bufferByteSize, buffer), statusOK);
        ASSERT_EQ(queue->enqueueBuffer(*buffer), statusOK);
    }
    ASSERT_EQ(queue->start(), statusOK);
    auto left = recording.wait_for(9600);
    queue.reset();
    ASSERT_GE(left.size(), 9600u);
    left.resize(9600);
    EXPECT_NEAR(dominant_frequency(left, 48000.0), 660.0, 4.0);
}

TEST_F(PulseBackendTest, AnInputQueueOnAMissingDeviceDoesNotStart) {
    pulse::PulseInputQueues queues;
    Recording recording;
    std::unique_ptr<AudioInputQueue> queue;
    ASSERT_EQ(queues.newInput(InputDeviceAudioCapture::requestedFormat(), &Recording::callback, &recording, queue),
              statusOK);
    ASSERT_EQ(queue->setCurrentDevice("no_such_device"), statusOK);
    EXPECT_NE(queue->start(), statusOK);
}

}  // namespace
}  // namespace loudnest::e2e
