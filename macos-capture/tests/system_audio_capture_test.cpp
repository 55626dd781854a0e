#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pcm_test_support.h"
#include "platform/standin/standin_audio_converter.h"
#include "platform/standin/standin_audio_objects.h"
#include "platform/standin/standin_dispatch.h"
#include "platform/standin/standin_screen_capture.h"
#include "recording_process.h"
#include "system_audio_capture.h"

namespace loudnest::capture {
namespace {

using standin::StandinAudioObjects;
using standin::StandinCaptureStream;
using standin::StandinSampleBuffer;
using testing::floatsOf;
using ::testing::ElementsAre;

// The stand-ins one capture runs on; a fresh one per table row.
struct SystemAudioRig {
    // The default output is the physical speaker, so an ordinary start has no device to restore
    // and reports no such line.
    SystemAudioRig() {
        screen.content = standin::StandinScreenCapture::contentWithDisplays(2);
        audio.devices = {StandinAudioObjects::speaker(10, "MacBook Pro Speakers"),
                         StandinAudioObjects::loopback(20, "BlackHole 2ch", "bh")};
        audio.defaults[DefaultDeviceRole::output] = 10;
    }

    // App mode wires both callbacks; capture mode wires none.
    std::shared_ptr<SystemAudioCapture> makeCapture(bool withCallbacks = true) {
        // The callbacks and the functions in process.context() hold pointers into this rig, so the
        // rig must outlive the capture's use of them.
        return SystemAudioCapture::make(pcm, withCallbacks ? failures.callback() : nullptr,
                                        withCallbacks ? statuses.callback() : nullptr,
                                        {screen, audio, converters, dispatch, process.context()});
    }

    // Started and running, with the first status tick already reported.
    std::shared_ptr<SystemAudioCapture> startedCapture(bool withCallbacks = true) {
        auto capture = makeCapture(withCallbacks);
        capture->start();
        dispatch.runUntilIdle();
        return capture;
    }

    // Valid only once start() has got as far as making a stream, so not after a failed content
    // request.
    StandinCaptureStream& stream() { return *screen.streams.at(0); }

    void deliverAudio(StandinSampleBuffer buffer) { stream().deliver(StreamOutputType::audio, std::move(buffer)); }
    void deliverScreenFrames(int count) {
        for (int i = 0; i < count; ++i) stream().deliver(StreamOutputType::screen, StandinSampleBuffer::screenFrame());
    }
    // A status tick as the one-second timer gives it.
    std::string tick() {
        // Firing the timer may only queue the status work, so the queues are drained before the
        // last line is read. With no status callback wired, the answer is an empty string.
        dispatch.tickTimers();
        dispatch.runUntilIdle();
        return statuses.last();
    }

    standin::StandinScreenCapture screen;
    StandinAudioObjects audio;
    standin::StandinAudioConverterFactory converters;
    standin::StandinDispatch dispatch;
    testing::RecordingProcess process;
    standin::RecordingFileHandle pcm;
    testing::LineLog statuses;
    testing::LineLog failures;
};

// Inheriting the rig lets test bodies use its members directly. gtest builds a new fixture object
// for each test, so no script or record carries over.
class SystemAudioCaptureTest : public ::testing::Test, public SystemAudioRig {};

TEST_F(SystemAudioCaptureTest, StartsTheFirstDisplaysStreamWithAudioAndReportsEachStep) {
    // The capture is kept in a local so that it stays alive while the test inspects its stream.
    const auto capture = startedCapture();

    EXPECT_EQ(screen.contentRequests, 1);
    EXPECT_FALSE(screen.requestedExcludingDesktopWindows);
    EXPECT_FALSE(screen.requestedOnScreenWindowsOnly);
    ASSERT_EQ(screen.streams.size(), 1u);
    // The content offers two displays, so this shows that the first is chosen.
    EXPECT_EQ(stream().filter.display.displayID, 1u);
    EXPECT_TRUE(stream().filter.excludedWindowIDs.empty());
    const StreamConfiguration& configuration = stream().configuration;
    EXPECT_EQ(configuration.width, 1920);
    EXPECT_EQ(configuration.height, 1080);
    // One thirtieth of a second between frames, so at most 30 screen frames a second.
    EXPECT_EQ(configuration.minimumFrameInterval, (MediaTime{1, 30}));
    EXPECT_EQ(configuration.queueDepth, 3);
    EXPECT_FALSE(configuration.showsCursor);
    EXPECT_TRUE(configuration.capturesAudio);
    EXPECT_EQ(configuration.sampleRate, 48000);
    EXPECT_EQ(configuration.channelCount, 2);
    EXPECT_TRUE(configuration.excludesCurrentProcessAudio);

    // Both outputs are required, each on a queue of its own. The screen output comes first in the
    // list, and the index checks below depend on that order.
    const auto outputs = stream().outputs();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].type, StreamOutputType::screen);
    EXPECT_EQ(outputs[0].queue->label(), "loudnest.capture.screen");
    EXPECT_EQ(outputs[1].type, StreamOutputType::audio);
    EXPECT_EQ(outputs[1].queue->label(), "loudnest.capture.samples");

    // The exact list also fixes the order: content is requested, the stream is started, and only
    // then does the first status count appear. The third line comes without a call to tick().
    EXPECT_THAT(statuses.lines(), ElementsAre("ok: requesting ScreenCaptureKit content",
                                              "ok: starting display capture displays=2 windows=7 apps=4",
                                              "ok: screenFrames=0 audioBuffers=0 audioBytes=0 format=none"));
    EXPECT_EQ(process.standardError.text(), "loudnest-macos-capture started\n");
    const auto timers = dispatch.timers();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0]->interval, std::chrono::seconds(1));
    EXPECT_EQ(timers[0]->queue->label(), "loudnest.capture.status");
    EXPECT_TRUE(failures.lines().empty());
    EXPECT_TRUE(process.exits().empty());
}

TEST_F(SystemAudioCaptureTest, RestoresAPhysicalOutputBeforeRequestingContent) {
    // Makes the loopback device the default output, which is the state a start has to undo.
    audio.defaults[DefaultDeviceRole::output] = 20;
    const auto capture = startedCapture();
    const auto lines = statuses.lines();
    ASSERT_GE(lines.size(), 2u);
    // Restoring must come before the content request, so the positions of these lines matter and
    // not just their presence.
    EXPECT_EQ(lines[0], "ok: restored PC speaker output MacBook Pro Speakers");
    EXPECT_EQ(lines[1], "ok: requesting ScreenCaptureKit content");
    EXPECT_EQ(audio.defaults[DefaultDeviceRole::output], 10u);
    // The system output role has to move to the speaker as well, although this test changed only
    // the ordinary output role.
    EXPECT_EQ(audio.defaults[DefaultDeviceRole::systemOutput], 10u);
}

// Each row breaks one step. script changes the rig before the start, afterStart acts on a running
// capture, and either may be null. Whatever the step, the outcome must be the same: one exit with
// status 1, one failure callback, and the message as the last line on standard error.
TEST_F(SystemAudioCaptureTest, EveryFatalFailureEndsTheProcessWithItsMessage) {
    const PlatformError denied("CaptureStreamErrorDomain", -3801, "The user declined screen capture.");
    const struct {
        const char* name;
        std::function<void(SystemAudioRig&)> script;
        std::function<void(SystemAudioRig&)> afterStart;
        std::string message;
    } cases[] = {
        {"content request fails", [&](auto& t) { t.screen.contentError = denied; }, nullptr,
         "shareable content unavailable: The user declined screen capture."},
        {"no content", [](auto& t) { t.screen.content = nullptr; }, nullptr, "no shareable content available"},
        {"no display", [](auto& t) { t.screen.content = standin::StandinScreenCapture::contentWithDisplays(0); },
         nullptr, "no display available for ScreenCaptureKit audio capture"},
        {"screen output refused",
         [&](auto& t) {
             // The hook is called later, when the stream is made, so it outlives this script call.
             // It may refer to denied because that object lives until the test ends.
             t.screen.prepareStream = [&](StandinCaptureStream& s) {
                 s.addOutputFailures.emplace(StreamOutputType::screen, denied);
             };
         },
         nullptr, "failed to add audio output: The user declined screen capture."},
        {"audio output refused",
         [&](auto& t) {
             // Refusing the audio output gives the same message as refusing the screen output, so
             // the two rows differ only in the output type.
             t.screen.prepareStream = [&](StandinCaptureStream& s) {
                 s.addOutputFailures.emplace(StreamOutputType::audio, denied);
             };
         },
         nullptr, "failed to add audio output: The user declined screen capture."},
        {"start fails", [&](auto& t) { t.screen.prepareStream = [&](StandinCaptureStream& s) { s.startFailure = denied; }; },
         nullptr, "failed to start capture: The user declined screen capture."},
        {"stream stops", nullptr, [&](auto& t) { t.stream().stopWithError(denied); },
         "capture stopped: The user declined screen capture."},
    };
    for (const auto& c : cases) {
        // A new rig for each row, declared before the capture so that it is destroyed after it.
        SystemAudioRig t;
        if (c.script) c.script(t);
        // Kept until the end of the row, because the stop in afterStart must reach a living
        // capture.
        auto capture = t.startedCapture();
        if (c.afterStart) c.afterStart(t);

        // The recorded exit returns, so code after a failure keeps running. Comparing the whole
        // list catches a failure that is handled twice.
        EXPECT_EQ(t.process.exits(), std::vector<int>{1}) << c.name;
        EXPECT_THAT(t.failures.lines(), ElementsAre(c.message)) << c.name;
        const std::string stderrText = t.process.standardError.text();
        const std::string fatalLine = "loudnest-macos-capture: " + c.message + "\n";
        // Guards the subtraction below: with unsigned sizes, a text shorter than the expected line
        // would wrap round to a huge offset.
        ASSERT_GE(stderrText.size(), fatalLine.size()) << c.name;
        // Compares only the end, because rows that fail late have the start line in front of the
        // message.
        EXPECT_EQ(stderrText.substr(stderrText.size() - fatalLine.size()), fatalLine) << c.name;
        EXPECT_TRUE(t.pcm.writes().empty()) << c.name;
    }
}

// The counts are totals since the start and are not reset by a tick: two batches of 30 frames show
// as 30 and then 60, while the audio fields stay at zero.
TEST_F(SystemAudioCaptureTest, ScreenFramesWithoutAudioShowAsAGrowingScreenCount) {
    const auto capture = startedCapture();
    deliverScreenFrames(30);
    EXPECT_EQ(tick(), "ok: screenFrames=30 audioBuffers=0 audioBytes=0 format=none");
    deliverScreenFrames(30);
    EXPECT_EQ(tick(), "ok: screenFrames=60 audioBuffers=0 audioBytes=0 format=none");
    EXPECT_TRUE(pcm.writes().empty());
}

TEST_F(SystemAudioCaptureTest, WritesEachConvertedBufferSanitizedInOneWrite) {
    const auto capture = startedCapture();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    // The planes are left and right, so the interleaved result is 0.95, -0.95, 0.25, -0, 0, 0.5.
    // The values cover clamping on both sides, a kept negative zero and a NaN.
    deliverAudio(StandinSampleBuffer::planarFloat(48000, {{1.5f, 0.25f, nan}, {-7.0f, -0.0f, 0.5f}}));
    deliverAudio(StandinSampleBuffer::planarFloat(48000, {{0.1f}, {0.2f}}));
    dispatch.runUntilIdle();

    const auto writes = pcm.writes();
    // One write for each buffer: the two are neither joined nor split.
    ASSERT_EQ(writes.size(), 2u);
    const auto first = floatsOf(writes[0]);
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(first[0], 0.95f);
    EXPECT_EQ(first[1], -0.95f);
    EXPECT_EQ(first[2], 0.25f);
    // An equality check would also accept positive zero, so the sign bit is read directly.
    EXPECT_TRUE(std::signbit(first[3]));
    EXPECT_EQ(testing::bitsOf(first[4]), 0u) << "NaN goes out as positive zero";
    EXPECT_EQ(first[5], 0.5f);
    // Four frames in all, with two channels of 4 bytes each, make 32 bytes.
    EXPECT_EQ(tick(), "ok: screenFrames=0 audioBuffers=2 audioBytes=32 format=converted Float32 PCM");
}

TEST_F(SystemAudioCaptureTest, ABufferThatConvertsToNothingIsCountedButNotWritten) {
    const auto capture = startedCapture();
    // Two planes without frames, already at the target rate.
    deliverAudio(StandinSampleBuffer::planarFloat(48000, {{}, {}}));
    auto resampled = StandinSampleBuffer::planarFloat(44100, {{0.1f}, {0.1f}});
    // The 44100 Hz buffer needs a converter, and this makes the converter yield no frames. Both
    // ways of ending up with nothing are thus covered.
    converters.framesToWrite = 0;
    deliverAudio(resampled);
    dispatch.runUntilIdle();
    EXPECT_TRUE(pcm.writes().empty());
    // Both buffers count, but the format stays "none" because no converted audio has come out yet.
    EXPECT_EQ(tick(), "ok: screenFrames=0 audioBuffers=2 audioBytes=0 format=none");
}

TEST_F(SystemAudioCaptureTest, AConversionErrorIsReportedAndTheCaptureGoesOn) {
    const auto capture = startedCapture();
    deliverScreenFrames(3);
    // Runs the frame deliveries first, so the count of 3 is settled before an error line reports
    // it.
    dispatch.runUntilIdle();
    deliverAudio(StandinSampleBuffer::planarFloat(48000, {{0.1f}, {0.2f}}));
    auto broken = StandinSampleBuffer::planarFloat(48000, {{0.1f}, {0.2f}});
    // A buffer without a format description fails before any conversion, with the capture's own
    // generic error.
    broken.description.reset();
    deliverAudio(broken);
    converters.conversionFailure = PlatformError("converter", -50, "bad parameter");
    // The rate differs from the target so that the buffer goes through the converter, where the
    // failure is scripted.
    deliverAudio(StandinSampleBuffer::planarFloat(44100, {{0.1f}, {0.2f}}));
    // The queues are drained before the failure is cleared. Otherwise the conversion could run
    // afterwards and succeed.
    dispatch.runUntilIdle();
    converters.conversionFailure.reset();
    deliverAudio(StandinSampleBuffer::planarFloat(48000, {{0.3f}, {0.4f}}));
    dispatch.runUntilIdle();

    const std::string generic = "The operation couldn\u2019t be completed. (LoudnestMacOSCapture.CaptureError error 1.)";
    EXPECT_EQ(process.standardError.text(), "loudnest-macos-capture started\n"
                                            "audio conversion failed: " + generic + "\n"
                                            "audio conversion failed: bad parameter\n");
    const auto lines = statuses.lines();
    // Three lines from the start and one for each error. The good buffer delivered last adds none
    // by itself, since no timer has fired.
    ASSERT_EQ(lines.size(), 5u);
    // The broken buffer is counted, giving 2, but adds no bytes: the 8 are the first buffer's
    // single stereo frame. The error takes the place of the format field.
    EXPECT_EQ(lines[3], "ok: screenFrames=3 audioBuffers=2 audioBytes=8 conversionError=" + generic);
    EXPECT_EQ(lines[4], "ok: screenFrames=3 audioBuffers=3 audioBytes=8 conversionError=bad parameter");
    // The first and last buffers are written, so neither error stopped the stream.
    EXPECT_EQ(pcm.writes().size(), 2u);
    EXPECT_TRUE(process.exits().empty());
}

TEST_F(SystemAudioCaptureTest, CaptureModeReportsNoStatusAndOnlyTheStartLine) {
    // No callbacks are wired, so audio must still flow while status reporting stays silent, even
    // when a tick is forced.
    const auto capture = startedCapture(false);
    deliverScreenFrames(2);
    deliverAudio(StandinSampleBuffer::planarFloat(48000, {{0.1f}, {0.2f}}));
    tick();
    EXPECT_EQ(process.standardError.text(), "loudnest-macos-capture started\n");
    EXPECT_EQ(pcm.writes().size(), 1u);
    EXPECT_TRUE(statuses.lines().empty());
}

TEST_F(SystemAudioCaptureTest, AContentAnswerAfterTheCaptureIsGoneDoesNothing) {
    // Holds the answer back so that the capture can be released while its request is still open.
    screen.holdContentRequest = true;
    auto capture = makeCapture();
    capture->start();
    // Drops the test's only reference. The pending request must not keep the capture alive, or the
    // late answer would go on to make a stream.
    capture.reset();
    screen.completeContentRequest();
    dispatch.runUntilIdle();
    EXPECT_TRUE(screen.streams.empty());
    EXPECT_TRUE(process.exits().empty());
}

TEST_F(SystemAudioCaptureTest, TheStartCompletionKeepsTheCaptureAlive) {
    // Leaves the stream's start unanswered, so its completion handler is still held when the test
    // lets go of the capture.
    screen.prepareStream = [](StandinCaptureStream& s) { s.holdStartCompletion = true; };
    auto capture = makeCapture();
    capture->start();
    // A weak reference shows whether the capture still exists without keeping it alive itself.
    const std::weak_ptr<SystemAudioCapture> weak = capture;
    capture.reset();
    // Unlike the content request above, the pending start must own the capture.
    EXPECT_FALSE(weak.expired());
    // The handler runs on the capture it kept alive, and the start line printed from it shows that
    // the start was carried through.
    stream().completeStart();
    EXPECT_EQ(process.standardError.text(), "loudnest-macos-capture started\n");
}

}  // namespace
}  // namespace loudnest::capture
