#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "input_device_audio_capture.h"
#include "pcm_test_support.h"
#include "platform/standin/standin_audio_objects.h"
#include "platform/standin/standin_dispatch.h"
#include "platform/standin/standin_input_queues.h"
#include "recording_process.h"

namespace loudnest::capture {
namespace {

using standin::StandinAudioObjects;
using testing::floatBytes;
using testing::floatsOf;
using ::testing::ElementsAre;

// The failure text ends with the name of the current input, so tests append that name, such as
// "Unknown Input" when there is no default input.
const std::string virtualDeviceMessage =
    "macOS 13 requires a virtual system-audio device. Set Sound Input to BlackHole 2ch and keep Sound Output on your "
    "speaker, then restart PC Loudnest Sender. Current input: ";

// The stand-ins one capture runs on; a fresh one per table row.
struct InputDeviceRig {
    // Begins with a speaker as default output and no default input at all, so an input entry found
    // later was put there by the capture. The loopback is last in the list, which lets a test
    // remove it with pop_back().
    InputDeviceRig() {
        audio.devices = {StandinAudioObjects::speaker(10, "MacBook Pro Speakers"),
                         StandinAudioObjects::loopback(20, "BlackHole 2ch", "BlackHole2ch_UID")};
        audio.defaults[DefaultDeviceRole::output] = 10;
    }

    // Draining the dispatch queue after start() matters: start() alone leaves the set-up pending
    // and no input queue exists yet. The caller must keep the returned pointer for as long as it
    // delivers buffers.
    std::shared_ptr<InputDeviceAudioCapture> startedCapture() {
        auto capture = InputDeviceAudioCapture::make(pcm, failures.callback(), statuses.callback(),
                                                     {audio, queues, dispatch, process.context()});
        capture->start();
        dispatch.runUntilIdle();
        return capture;
    }

    // Valid only once set-up has created a queue; before that, or after a refused start, lastQueue
    // is null.
    standin::StandinInputQueue& queue() { return *queues.lastQueue; }

    // Fires the timers first and then runs the work they posted, so the line returned is the one
    // this tick produced.
    std::string tick() {
        dispatch.tickTimers();
        dispatch.runUntilIdle();
        return statuses.last();
    }

    // The capture is built on references to these members, so the rig has to outlive it. Tests
    // declare the capture after the rig, and it is therefore destroyed first.
    StandinAudioObjects audio;
    standin::StandinInputQueues queues;
    standin::StandinDispatch dispatch;
    testing::RecordingProcess process;
    standin::RecordingFileHandle pcm;
    testing::LineLog statuses;
    testing::LineLog failures;
};

// The rig is a base class so that single-case tests use its members directly, while table tests
// build a separate rig for each row.
class InputDeviceAudioCaptureTest : public ::testing::Test, public InputDeviceRig {};

TEST_F(InputDeviceAudioCaptureTest, SelectsTheLoopbackAndOpensAQueueOnItThroughTheMainQueue) {
    auto capture = InputDeviceAudioCapture::make(pcm, failures.callback(), statuses.callback(),
                                                 {audio, queues, dispatch, process.context()});
    capture->start();
    EXPECT_EQ(queues.lastQueue, nullptr) << "the queue is set up later, on the main queue";
    EXPECT_EQ(dispatch.queue("main")->pendingCount(), 1u);
    dispatch.runUntilIdle();

    EXPECT_EQ(audio.defaults[DefaultDeviceRole::input], 20u);
    EXPECT_EQ(queue().currentDevice(), "BlackHole2ch_UID");
    // The user data is the capture's own address, which is how the static callback finds its
    // object again.
    EXPECT_EQ(queues.lastUserData, capture.get());
    const auto format = *queues.requestedFormat;
    EXPECT_EQ(format.sampleRate, 48000.0);
    EXPECT_EQ(format.formatID, fourCharCode("lpcm"));
    EXPECT_EQ(format.formatFlags, 9u);
    // Two channels of 4-byte samples make an 8-byte frame, and with one frame per packet the
    // packet has the same size.
    EXPECT_EQ(format.bytesPerPacket, 8u);
    EXPECT_EQ(format.framesPerPacket, 1u);
    EXPECT_EQ(format.bytesPerFrame, 8u);
    EXPECT_EQ(format.channelsPerFrame, 2u);
    EXPECT_EQ(format.bitsPerChannel, 32u);
    ASSERT_EQ(queue().allocatedCount(), 3u);
    // 38400 bytes / 8 bytes per frame = 4800 frames, or 100 ms at 48000 Hz, in each of the three
    // buffers.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(queue().allocatedByteSize(i), 38400u);
    EXPECT_EQ(queue().enqueuedCount(), 3u);
    EXPECT_TRUE(queue().started());

    EXPECT_THAT(statuses.lines(),
                ElementsAre("ok: selected virtual system-audio input BlackHole 2ch",
                            "ok: opening virtual input device BlackHole 2ch", "ok: opening CoreAudio input queue",
                            "ok: inputBuffers=0 audioBytes=0 format=BlackHole 2ch 48000Hz 2ch CoreAudio input",
                            "ok: inputBuffers=0 audioBytes=0 format=BlackHole 2ch 48000Hz 2ch CoreAudio input"));
    EXPECT_EQ(process.standardError.text(), "loudnest-input-device-capture started\n");
    ASSERT_EQ(dispatch.timers().size(), 1u);
    EXPECT_EQ(dispatch.timers()[0]->interval, std::chrono::seconds(1));
    EXPECT_EQ(dispatch.timers()[0]->queue->label(), "loudnest.input-device.capture");
}

TEST_F(InputDeviceAudioCaptureTest, ReportsTheRestoredOutputWithTheSelection) {
    // With the loopback as default output, sound would not reach the speaker, so selecting the
    // input also has to move the output back to device 10.
    audio.defaults[DefaultDeviceRole::output] = 20;
    const auto capture = startedCapture();
    EXPECT_EQ(statuses.lines().at(0),
              "ok: selected virtual system-audio input BlackHole 2ch, restored output MacBook Pro Speakers");
    EXPECT_EQ(audio.defaults[DefaultDeviceRole::output], 10u);
}

TEST_F(InputDeviceAudioCaptureTest, WithoutAUniqueIDTheQueueFollowsTheDefaultInput) {
    // The queue is bound to a device by its unique ID. Without one no device is set on the queue,
    // and it still records the loopback because that has already been made the default input.
    audio.devices[1].uniqueID.reset();
    const auto capture = startedCapture();
    EXPECT_EQ(audio.defaults[DefaultDeviceRole::input], 20u);
    EXPECT_EQ(queue().currentDevice(), std::nullopt);
    EXPECT_TRUE(queue().started());
    EXPECT_EQ(statuses.lines().at(0), "ok: selected virtual system-audio input BlackHole 2ch");
}

TEST_F(InputDeviceAudioCaptureTest, WithoutAVirtualDeviceOnlyTheExactSwitchOpensTheDefaultInput) {
    const struct {
        // An unset variable and an empty one are separate rows; both refuse, as does " 1", since
        // the value is compared without trimming.
        std::optional<std::string> allowAnyInput;
        bool opens;
    } cases[] = {{std::nullopt, false}, {"1", true}, {"true", false}, {"yes", false}, {" 1", false}, {"", false}};
    for (const auto& c : cases) {
        InputDeviceRig t;
        // Removes the loopback, leaving only the speaker.
        t.audio.devices.pop_back();
        if (c.allowAnyInput) t.process.environment["LOUDNEST_ALLOW_ANY_INPUT"] = *c.allowAnyInput;
        const auto capture = t.startedCapture();
        const std::string label = c.allowAnyInput.value_or("(unset)");

        // No virtual device was found, so the default input must stay untouched whether or not the
        // capture opens.
        EXPECT_FALSE(t.audio.defaults.contains(DefaultDeviceRole::input)) << label;
        if (c.opens) {
            EXPECT_TRUE(t.process.exits().empty()) << label;
            EXPECT_EQ(t.queue().currentDevice(), std::nullopt) << label;
            EXPECT_EQ(t.statuses.last(), "ok: inputBuffers=0 audioBytes=0 format=Unknown Input 48000Hz 2ch CoreAudio input")
                << label;
        } else {
            EXPECT_EQ(t.process.exits(), std::vector<int>{1}) << label;
            EXPECT_THAT(t.failures.lines(), ElementsAre(virtualDeviceMessage + "Unknown Input")) << label;
            EXPECT_EQ(t.process.standardError.text(),
                      "loudnest-input-device-capture: " + virtualDeviceMessage + "Unknown Input\n")
                << label;
            // The refusal comes before any queue is created and before the first status line.
            EXPECT_EQ(t.queues.lastQueue, nullptr) << label;
            EXPECT_TRUE(t.statuses.lines().empty()) << label;
        }
    }
}

// Each row breaks one step in set-up order: create, set device, allocate, enqueue, start. A call
// that reports status 0 but hands back no queue or buffer counts as a failure too, hence the
// messages ending in 0. The status lists fail a later call, so {0, 0, -108} lets two buffers
// through and fails the third.
TEST_F(InputDeviceAudioCaptureTest, EveryQueueSetUpFailureEndsTheProcessWithItsMessage) {
    const struct {
        std::function<void(standin::StandinInputQueueScript&)> script;
        std::string message;
    } cases[] = {
        {[](auto& s) { s.newInputStatus = -50; }, "AudioQueueNewInput failed: -50"},
        {[](auto& s) { s.newInputReturnsNoQueue = true; }, "AudioQueueNewInput failed: 0"},
        {[](auto& s) { s.setCurrentDeviceStatus = -66683; }, "AudioQueueSetProperty CurrentDevice failed: -66683"},
        {[](auto& s) { s.allocateStatuses = {0, 0, -108}; }, "AudioQueueAllocateBuffer failed: -108"},
        {[](auto& s) { s.allocateReturnsNoBufferAt = 1; }, "AudioQueueAllocateBuffer failed: 0"},
        {[](auto& s) { s.enqueueStatuses = {0, -66687}; }, "AudioQueueEnqueueBuffer failed: -66687"},
        {[](auto& s) { s.startStatus = -66681; }, "AudioQueueStart failed: -66681"},
    };
    for (const auto& c : cases) {
        InputDeviceRig t;
        c.script(t.queues.script);
        const auto capture = t.startedCapture();
        EXPECT_EQ(t.process.exits(), std::vector<int>{1}) << c.message;
        EXPECT_THAT(t.failures.lines(), ElementsAre(c.message));
        EXPECT_EQ(t.process.standardError.text(), "loudnest-input-device-capture: " + c.message + "\n");
        EXPECT_EQ(t.statuses.last(), "ok: opening CoreAudio input queue") << c.message;
        // The timer must not exist after a failed set-up, or it would go on reporting "ok" lines.
        EXPECT_TRUE(t.dispatch.timers().empty()) << c.message;
    }
}

TEST_F(InputDeviceAudioCaptureTest, WritesEachFilledBufferSanitizedAndHandsItBack) {
    const auto capture = startedCapture();
    // Four samples, 16 bytes: 1.5 is clamped to 0.95, infinity becomes 0, and the other two pass
    // unchanged.
    ASSERT_TRUE(queue().deliverNext(floatBytes({1.5f, -0.25f, std::numeric_limits<float>::infinity(), 0.5f})));
    ASSERT_TRUE(queue().deliverNext({}));
    ASSERT_TRUE(queue().deliverNext(floatBytes(std::vector<float>(9600, 0.1f))));

    const auto writes = pcm.writes();
    ASSERT_EQ(writes.size(), 2u) << "a zero-byte buffer writes nothing";
    EXPECT_EQ(floatsOf(writes[0]), (std::vector<float>{0.95f, -0.25f, 0.0f, 0.5f}));
    EXPECT_EQ(writes[1].size(), 38400u);
    // All three buffers are back in the queue, the empty one included; a buffer not handed back
    // would be lost to the rotation.
    EXPECT_EQ(queue().enqueuedCount(), 3u);
    // The empty buffer is not counted: 2 buffers, and 16 + 38400 = 38416 bytes.
    EXPECT_EQ(tick(), "ok: inputBuffers=2 audioBytes=38416 format=BlackHole 2ch 48000Hz 2ch CoreAudio input");
}

TEST_F(InputDeviceAudioCaptureTest, LosingEveryBufferStopsTheCountersButNotTheProcess) {
    const auto capture = startedCapture();
    // Set after the start so that the three enqueues of the set-up succeed and only the hand-backs
    // fail.
    queues.script.enqueueStatuses = {-66632, -66632, -66632};
    const auto sample = floatBytes({0.1f, 0.2f});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue().deliverNext(sample));
    EXPECT_FALSE(queue().deliverNext(sample)) << "no buffer is left in the rotation";

    const auto lines = statuses.lines();
    // Audio is written and counted before the hand-back is tried, so each failing buffer still
    // adds its 8 bytes: 8, 16, 24.
    EXPECT_THAT(std::vector<std::string>(lines.end() - 3, lines.end()),
                ElementsAre("ok: inputBuffers=1 audioBytes=8 enqueueError=-66632",
                            "ok: inputBuffers=2 audioBytes=16 enqueueError=-66632",
                            "ok: inputBuffers=3 audioBytes=24 enqueueError=-66632"));
    // The timer keeps running, and its line replaces the enqueue error with the ordinary format
    // text while the counters stand still.
    EXPECT_EQ(tick(), "ok: inputBuffers=3 audioBytes=24 format=BlackHole 2ch 48000Hz 2ch CoreAudio input");
    EXPECT_EQ(tick(), "ok: inputBuffers=3 audioBytes=24 format=BlackHole 2ch 48000Hz 2ch CoreAudio input");
    EXPECT_TRUE(process.exits().empty());
}

TEST_F(InputDeviceAudioCaptureTest, ACallbackWithoutUserDataIsIgnored) {
    const auto capture = startedCapture();
    InputQueueBuffer buffer{nullptr, 0, 8};
    // With null user data there is no capture to reach, so the callback has to return before it
    // touches the buffer, whose data pointer is null here.
    InputDeviceAudioCapture::inputCallback(nullptr, queue(), buffer);
    EXPECT_TRUE(pcm.writes().empty());
}

}  // namespace
}  // namespace loudnest::capture
