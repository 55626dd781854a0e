// The engine on real threads, as in the running helper: audio and screen frames from threads
// of their own while the ticker reads the counters. Run under ThreadSanitizer these show the
// counters and the output are shared safely, and that destroying the engine stops both.

#include <gtest/gtest.h>

#include <thread>

#include "backends/standin/standin_backend.hpp"
#include "engine/capture_engine.hpp"
#include "recording_process.hpp"

namespace loudnest::helper {
namespace {

using namespace std::chrono_literals;

TEST(ThreadedCapture, CountsAudioAndFramesFromTheirThreadsWhileTheTickerReads) {
    StandinBackend backend;
    testing::RecordingProcess process;
    testing::RecordingOutput pcm;
    testing::LineLog statuses;
    {
        CaptureEngine capture(backend, CaptureKind::SystemAudio, pcm, process.process(), statuses.callback(), 5ms);
        capture.start();
        constexpr int SCREEN_FRAMES = 400, AUDIO_BUFFERS = 200;
        std::thread screen([&] {
            for (int i = 0; i < SCREEN_FRAMES; ++i) backend.deliver_screen_frame();
        });
        std::thread audio([&] {
            for (int i = 0; i < AUDIO_BUFFERS; ++i) backend.deliver_audio(std::vector<float>(960, 0.5f));
        });
        screen.join();
        audio.join();
        EXPECT_TRUE(statuses.wait_for([](const std::string& line) {
            return line == "ok: screenFrames=400 audioBuffers=200 audioBytes=768000 format=converted Float32 PCM";
        })) << statuses.last();
    }
    const std::size_t lines = statuses.lines().size();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(statuses.lines().size(), lines) << "a tick after the engine was gone";
    EXPECT_EQ(pcm.writes().size(), 200u);
    EXPECT_TRUE(process.exits().empty());
}

TEST(ThreadedCapture, InputBuffersFromAnotherThreadReachTheTicks) {
    StandinBackend backend;
    backend.device_list = {StandinBackend::loopback("20", "BlackHole 2ch", "bh")};
    testing::RecordingProcess process;
    testing::RecordingOutput pcm;
    testing::LineLog statuses;
    CaptureEngine capture(backend, CaptureKind::InputDevice, pcm, process.process(), statuses.callback(), 5ms);
    capture.start();
    std::thread queue([&] {
        for (int i = 0; i < 50; ++i) backend.deliver_input(std::vector<float>(9600, 0.25f));
    });
    queue.join();
    EXPECT_TRUE(statuses.wait_for([](const std::string& line) {
        return line == "ok: inputBuffers=50 audioBytes=1920000 format=BlackHole 2ch 48000Hz 2ch CoreAudio input";
    }));
}

}  // namespace
}  // namespace loudnest::helper
