// The capture objects on real threads: each queue its own thread, as in the running helper.
// Run under ThreadSanitizer these show the counters and the output are shared safely.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <numeric>
#include <thread>

#include "input_device_audio_capture.h"
#include "pcm_test_support.h"
#include "platform/soxr/soxr_audio_converter.h"
#include "platform/standin/standin_audio_objects.h"
#include "platform/standin/standin_input_queues.h"
#include "platform/standin/standin_screen_capture.h"
#include "platform/threads/thread_dispatch.h"
#include "recording_process.h"
#include "system_audio_capture.h"

namespace loudnest::capture {
namespace {

using standin::StandinAudioObjects;
using standin::StandinSampleBuffer;

// Waits until every item queued so far on `queue` has run.
void drain(SerialQueue& queue) {
    std::promise<void> done;
    queue.async([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready) << queue.label();
}

TEST(ThreadDispatch, RunsWorkInOrderAndTicksATimerAtOnce) {
    threads::ThreadDispatch dispatch;
    const auto queue = dispatch.makeSerialQueue("order");
    std::vector<int> seen;
    for (int i = 0; i < 100; ++i) queue->async([&seen, i] { seen.push_back(i); });
    drain(*queue);
    std::vector<int> expected(100);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(seen, expected);

    std::promise<void> ticked;
    std::once_flag once;
    const auto timer = dispatch.startRepeatingTimer(queue, std::chrono::hours(1),
                                                    [&] { std::call_once(once, [&] { ticked.set_value(); }); });
    EXPECT_EQ(ticked.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(ThreadDispatch, AQueueCanBeLetGoFromItsOwnWork) {
    threads::ThreadDispatch dispatch;
    auto queue = dispatch.makeSerialQueue("self");
    SerialQueue& self = *queue;
    std::promise<void> released;
    // The work holds the only reference, so letting it go ends the queue on its own thread.
    self.async([queue = std::move(queue), &released]() mutable {
        queue.reset();
        released.set_value();
    });
    EXPECT_EQ(released.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(ThreadedSystemAudioCapture, CountsScreenAndAudioFromTheirOwnQueuesWhileTheTimerReads) {
    standin::StandinScreenCapture screen;
    screen.content = standin::StandinScreenCapture::contentWithDisplays(1);
    StandinAudioObjects audio;
    soxr::SoxrAudioConverterFactory converters;
    threads::ThreadDispatch dispatch;
    testing::RecordingProcess process;
    standin::RecordingFileHandle pcm;
    const auto statuses = std::make_shared<testing::LineLog>();

    const auto capture = SystemAudioCapture::make(pcm, nullptr, testing::LineLog::sharedCallback(statuses),
                                                  {screen, audio, converters, dispatch, process.context()});
    capture->start();
    ASSERT_TRUE(statuses->waitFor([](const std::string& line) { return line.find("format=none") != std::string::npos; }));
    auto& stream = *screen.streams.at(0);

    constexpr int screenFrames = 400, audioBuffers = 200;
    std::thread screenFeed([&] {
        for (int i = 0; i < screenFrames; ++i) stream.deliver(StreamOutputType::screen, StandinSampleBuffer::screenFrame());
    });
    std::thread audioFeed([&] {
        for (int i = 0; i < audioBuffers; ++i) {
            stream.deliver(StreamOutputType::audio,
                           StandinSampleBuffer::planarFloat(44100, {std::vector<float>(441, 0.5f), std::vector<float>(441, -0.5f)}));
        }
    });
    screenFeed.join();
    audioFeed.join();
    for (const auto& output : stream.outputs()) drain(*output.queue);

    // A buffer that fails reports the counters from the sample queue.
    auto broken = StandinSampleBuffer::planarFloat(48000, {{0.0f}, {0.0f}});
    broken.description.reset();
    stream.deliver(StreamOutputType::audio, broken);
    for (const auto& output : stream.outputs()) drain(*output.queue);

    std::size_t written = 0;
    for (const auto& write : pcm.writes()) {
        EXPECT_EQ(write.size() % 8, 0u);
        written += write.size();
    }
    const std::string expected = "ok: screenFrames=400 audioBuffers=201 audioBytes=" + std::to_string(written) +
                                 " conversionError=";
    EXPECT_EQ(statuses->last().substr(0, expected.size()), expected);
    // 200 buffers of 10 ms at 44100 Hz are 2 s at 48000 Hz, less what the resampler still holds.
    EXPECT_GT(written, (96000u - 4800u) * 8u);
    EXPECT_LE(written, 96000u * 8u);
}

TEST(ThreadedInputDeviceAudioCapture, SetsUpOnTheMainQueueAndTakesBuffersFromAnotherThread) {
    StandinAudioObjects audio;
    audio.devices = {StandinAudioObjects::loopback(20, "BlackHole 2ch", "bh")};
    standin::StandinInputQueues queues;
    threads::ThreadDispatch dispatch;
    testing::RecordingProcess process;
    standin::RecordingFileHandle pcm;
    const auto statuses = std::make_shared<testing::LineLog>();

    std::thread mainThread([&] { dispatch.runMainQueue(); });
    const auto capture =
        InputDeviceAudioCapture::make(pcm, nullptr, testing::LineLog::sharedCallback(statuses), {audio, queues, dispatch, process.context()});
    capture->start();
    const bool opened = statuses->waitFor([](const std::string& line) { return line.find("format=") != std::string::npos; });
    dispatch.stopMainQueue();
    mainThread.join();
    ASSERT_TRUE(opened);

    std::thread queueThread([&] {
        const auto bytes = testing::floatBytes(std::vector<float>(9600, 0.25f));
        for (int i = 0; i < 50; ++i) queues.lastQueue->deliverNext(bytes);
    });
    queueThread.join();
    EXPECT_TRUE(statuses->waitFor([](const std::string& line) {
        return line == "ok: inputBuffers=50 audioBytes=1920000 format=BlackHole 2ch 48000Hz 2ch CoreAudio input";
    }));
}

}  // namespace
}  // namespace loudnest::capture
