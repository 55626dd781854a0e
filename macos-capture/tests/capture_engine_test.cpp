// Both captures on the stand-in backend, which plays the macOS path: every line and write.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "backends/standin/standin_backend.hpp"
#include "engine/capture_engine.hpp"
#include "recording_process.hpp"

namespace loudnest::helper {
namespace {

using ::testing::ElementsAre;

// Copies the bytes rather than casting the pointer, so neither alignment nor aliasing matters. A
// tail shorter than 4 bytes is left out: 10 bytes give 2 samples.
std::vector<float> floats_of(const std::vector<std::uint8_t>& bytes) {
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

const std::string VIRTUAL_DEVICE_MESSAGE =
    "macOS 13 requires a virtual system-audio device. Set Sound Input to BlackHole 2ch and keep Sound Output on your "
    "speaker, then restart PC Loudnest Sender. Current input: ";

// One capture on a fresh stand-in; app mode wires the status callback, capture mode does not.
struct Rig {
    // The default output starts on the real speaker, so starting a capture restores nothing unless
    // a test moves it to 20. The loopback is last in the list, which lets a test remove it with
    // pop_back().
    Rig() {
        backend.device_list = {StandinBackend::speaker("10", "MacBook Pro Speakers"),
                               StandinBackend::loopback("20", "BlackHole 2ch", "BlackHole2ch_UID")};
        backend.defaults[DeviceRole::Output] = "10";
        backend.displays = 2;
    }

    CaptureEngine& start(CaptureKind kind, bool with_status = true) {
        engine.emplace(backend, kind, pcm, process.process(), with_status ? statuses.callback() : nullptr,
                       std::nullopt);
        engine->start();
        return *engine;
    }

    // Runs one status round by hand and returns the newest line. Without a status callback nothing
    // new is logged, so the capture mode test calls the engine directly.
    std::string tick() {
        engine->tick();
        return statuses.last();
    }

    StandinBackend backend;
    testing::RecordingProcess process;
    testing::RecordingOutput pcm;
    testing::LineLog statuses;
    // Declared last and so destroyed first, while the backend, the process and the outputs given
    // to it still exist.
    std::optional<CaptureEngine> engine;
};

class SystemAudioCaptureTest : public ::testing::Test, public Rig {};
class InputDeviceCaptureTest : public ::testing::Test, public Rig {};

TEST_F(SystemAudioCaptureTest, StartsAndReportsEachStep) {
    start(CaptureKind::SystemAudio);
    EXPECT_TRUE(std::holds_alternative<SystemAudio>(*backend.last_target));
    // Two displays come from the rig, and the count line appears at once, before a tick.
    EXPECT_THAT(statuses.lines(), ElementsAre("ok: requesting ScreenCaptureKit content",
                                              "ok: starting display capture displays=2 windows=7 apps=4",
                                              "ok: screenFrames=0 audioBuffers=0 audioBytes=0 format=none"));
    EXPECT_EQ(process.standard_error.text(), "loudnest-macos-capture started\n");
    EXPECT_TRUE(process.exits().empty());
}

TEST_F(SystemAudioCaptureTest, RestoresAPhysicalOutputBeforeRequestingContent) {
    backend.defaults[DeviceRole::Output] = "20";
    start(CaptureKind::SystemAudio);
    const auto lines = statuses.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ok: restored PC speaker output MacBook Pro Speakers");
    EXPECT_EQ(lines[1], "ok: requesting ScreenCaptureKit content");
    EXPECT_EQ(backend.defaults[DeviceRole::Output], "10");
    EXPECT_EQ(backend.defaults[DeviceRole::SystemOutput], "10");
}

TEST_F(SystemAudioCaptureTest, EveryFatalFailureEndsTheProcessWithItsMessage) {
    const std::string denied = "The user declined screen capture.";
    const struct {
        const char* name;
        std::function<void(StandinBackend&)> script;
        // Set for the one failure that can only come after a successful start.
        bool stop_after_start;
        std::string message;
    } cases[] = {
        {"content request fails", [&](auto& b) { b.content_error = denied; }, false,
         "shareable content unavailable: " + denied},
        {"no content", [](auto& b) { b.no_content = true; }, false, "no shareable content available"},
        {"no display", [](auto& b) { b.displays = 0; }, false,
         "no display available for ScreenCaptureKit audio capture"},
        {"an output refused", [&](auto& b) { b.add_output_error = denied; }, false,
         "failed to add audio output: " + denied},
        {"start fails", [&](auto& b) { b.start_error = denied; }, false, "failed to start capture: " + denied},
        {"stream stops", nullptr, true, "capture stopped: " + denied},
    };
    for (const auto& c : cases) {
        // A fresh rig per row keeps the exits, lines and error text of one failure out of the
        // next.
        Rig t;
        // The last row has no script: a std::function made from nullptr is empty, and calling it
        // would throw.
        if (c.script) c.script(t.backend);
        t.start(CaptureKind::SystemAudio);
        if (c.stop_after_start) t.backend.stop_with_error(denied);

        // One exit with code 1: a second report of the same failure would add an entry. The
        // recorded exit does not end the test, so the checks below still run.
        EXPECT_EQ(t.process.exits(), std::vector<int>{1}) << c.name;
        EXPECT_EQ(t.statuses.last(), "macOS capture failed: " + c.message) << c.name;
        const std::string stderr_text = t.process.standard_error.text();
        const std::string fatal_line = "loudnest-macos-capture: " + c.message + "\n";
        // The start line may come before the fatal one, so just the end is compared. Without this
        // size check the unsigned subtraction below could wrap.
        ASSERT_GE(stderr_text.size(), fatal_line.size()) << c.name;
        EXPECT_EQ(stderr_text.substr(stderr_text.size() - fatal_line.size()), fatal_line) << c.name;
        EXPECT_TRUE(t.pcm.writes().empty()) << c.name;
    }
}

TEST_F(SystemAudioCaptureTest, ScreenFramesWithoutAudioShowAsAGrowingScreenCount) {
    start(CaptureKind::SystemAudio);
    for (int i = 0; i < 30; ++i) backend.deliver_screen_frame();
    EXPECT_EQ(tick(), "ok: screenFrames=30 audioBuffers=0 audioBytes=0 format=none");
    // The counts are totals that a tick does not reset: 30 and 30 more give 60.
    for (int i = 0; i < 30; ++i) backend.deliver_screen_frame();
    EXPECT_EQ(tick(), "ok: screenFrames=60 audioBuffers=0 audioBytes=0 format=none");
    EXPECT_TRUE(pcm.writes().empty());
}

TEST_F(SystemAudioCaptureTest, WritesEachBufferSanitizedInOneWriteAndCountsEmptyOnes) {
    start(CaptureKind::SystemAudio);
    constexpr float NAN_SAMPLE = std::numeric_limits<float>::quiet_NaN();
    backend.deliver_audio({});
    EXPECT_EQ(tick(), "ok: screenFrames=0 audioBuffers=1 audioBytes=0 format=none") << "counted, nothing written";
    backend.deliver_audio({1.5f, -7.0f, 0.25f, -0.0f, NAN_SAMPLE, 0.5f});
    backend.deliver_audio({0.1f, 0.2f});

    const auto writes = pcm.writes();
    ASSERT_EQ(writes.size(), 2u);
    const auto first = floats_of(writes[0]);
    ASSERT_EQ(first.size(), 6u);
    // Samples outside the range are held at 0.95 either way: 1.5 becomes 0.95 and -7 becomes
    // -0.95.
    EXPECT_EQ(first[0], 0.95f);
    EXPECT_EQ(first[1], -0.95f);
    EXPECT_EQ(first[2], 0.25f);
    // -0.0f == 0.0f is true, so the sign bit is what shows that negative zero passes unchanged.
    EXPECT_TRUE(std::signbit(first[3]));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(first[4]), 0u) << "NaN goes out as positive zero";
    EXPECT_EQ(first[5], 0.5f);
    // Three buffers with the empty one; 6 + 2 samples of 4 bytes make 32.
    EXPECT_EQ(tick(), "ok: screenFrames=0 audioBuffers=3 audioBytes=32 format=converted Float32 PCM");
}

TEST_F(SystemAudioCaptureTest, AConversionErrorIsReportedAndTheCaptureGoesOn) {
    start(CaptureKind::SystemAudio);
    for (int i = 0; i < 3; ++i) backend.deliver_screen_frame();
    backend.deliver_audio({0.1f, 0.2f});
    const std::string generic =
        "The operation couldn\u2019t be completed. (LoudnestMacOSCapture.CaptureError error 1.)";
    // The failed buffer raises the count to 2 but adds no bytes, and its status line goes out at
    // once, without a tick. The next buffer is written as usual, yet its counts would show with
    // the next tick alone, so the error line is still the last.
    backend.fail_conversion(generic);
    backend.deliver_audio({0.3f, 0.4f});

    EXPECT_EQ(process.standard_error.text(),
              "loudnest-macos-capture started\naudio conversion failed: " + generic + "\n");
    EXPECT_EQ(statuses.last(), "ok: screenFrames=3 audioBuffers=2 audioBytes=8 conversionError=" + generic);
    EXPECT_EQ(pcm.writes().size(), 2u);
    EXPECT_TRUE(process.exits().empty());
}

TEST_F(SystemAudioCaptureTest, CaptureModeReportsNoStatusAndOnlyTheStartLine) {
    start(CaptureKind::SystemAudio, /*with_status=*/false);
    backend.deliver_screen_frame();
    backend.deliver_audio({0.1f, 0.2f});
    engine->tick();
    EXPECT_EQ(process.standard_error.text(), "loudnest-macos-capture started\n");
    EXPECT_EQ(pcm.writes().size(), 1u);
    EXPECT_TRUE(statuses.lines().empty());
}

TEST_F(SystemAudioCaptureTest, NothingIsWrittenOnceTheCaptureIsDestroyed) {
    start(CaptureKind::SystemAudio);
    // The backend outlives the engine here, so audio delivered afterwards shows whether the
    // capture let go of it.
    engine.reset();
    EXPECT_FALSE(backend.running());
    backend.deliver_audio({0.1f, 0.2f});
    EXPECT_TRUE(pcm.writes().empty());
}

TEST_F(InputDeviceCaptureTest, SelectsTheLoopbackAndRecordsItByItsUniqueId) {
    start(CaptureKind::InputDevice);
    // The default input is set by device ID, while the recording itself goes by the unique ID
    // checked below.
    EXPECT_EQ(backend.defaults[DeviceRole::Input], "20");
    const auto& target = std::get<InputDevice>(*backend.last_target);
    EXPECT_EQ(target.unique_id, "BlackHole2ch_UID");
    EXPECT_EQ(target.name, "BlackHole 2ch");
    // The count line comes twice during start, before a tick, and already names the device and its
    // format.
    EXPECT_THAT(statuses.lines(),
                ElementsAre("ok: selected virtual system-audio input BlackHole 2ch",
                            "ok: opening virtual input device BlackHole 2ch", "ok: opening CoreAudio input queue",
                            "ok: inputBuffers=0 audioBytes=0 format=BlackHole 2ch 48000Hz 2ch CoreAudio input",
                            "ok: inputBuffers=0 audioBytes=0 format=BlackHole 2ch 48000Hz 2ch CoreAudio input"));
    EXPECT_EQ(process.standard_error.text(), "loudnest-input-device-capture started\n");
}

TEST_F(InputDeviceCaptureTest, ReportsTheRestoredOutputWithTheSelection) {
    backend.defaults[DeviceRole::Output] = "20";
    start(CaptureKind::InputDevice);
    // This capture puts the restored output into the selection line, where the system audio
    // capture gives it a line of its own.
    EXPECT_EQ(statuses.lines().at(0),
              "ok: selected virtual system-audio input BlackHole 2ch, restored output MacBook Pro Speakers");
    EXPECT_EQ(backend.defaults[DeviceRole::Output], "10");
}

TEST_F(InputDeviceCaptureTest, WithoutAVirtualDeviceOnlyTheExactSwitchOpensTheDefaultInput) {
    const struct {
        std::optional<std::string> allow_any_input;
        bool opens;
    } cases[] = {{std::nullopt, false}, {"1", true}, {"true", false}, {"yes", false}, {" 1", false}, {"", false}};
    for (const auto& c : cases) {
        Rig t;
        // Removes the loopback, so no virtual device is left and the environment decides.
        t.backend.device_list.pop_back();
        if (c.allow_any_input) t.process.environment["LOUDNEST_ALLOW_ANY_INPUT"] = *c.allow_any_input;
        t.start(CaptureKind::InputDevice);
        const std::string label = c.allow_any_input.value_or("(unset)");

        EXPECT_FALSE(t.backend.defaults.contains(DeviceRole::Input)) << label;
        if (c.opens) {
            EXPECT_TRUE(t.process.exits().empty()) << label;
            EXPECT_EQ(std::get<InputDevice>(*t.backend.last_target).unique_id, std::nullopt) << label;
            EXPECT_EQ(t.statuses.last(),
                      "ok: inputBuffers=0 audioBytes=0 format=Unknown Input 48000Hz 2ch CoreAudio input")
                << label;
        } else {
            EXPECT_EQ(t.process.exits(), std::vector<int>{1}) << label;
            EXPECT_THAT(t.statuses.lines(),
                        ElementsAre("macOS capture failed: " + VIRTUAL_DEVICE_MESSAGE + "Unknown Input"))
                << label;
            EXPECT_EQ(t.process.standard_error.text(),
                      "loudnest-input-device-capture: " + VIRTUAL_DEVICE_MESSAGE + "Unknown Input\n")
                << label;
            // The refusal comes before a queue is opened, as the single status line shows too.
            EXPECT_FALSE(t.backend.last_target) << label;
        }
    }
}

TEST_F(InputDeviceCaptureTest, EveryQueueSetUpFailureEndsTheProcessWithItsMessage) {
    // The rows follow the set-up steps in order. A status of 0 with no queue is also a failure,
    // since 0 alone would mean success.
    const struct {
        std::function<void(StandinBackend&)> script;
        std::string message;
    } cases[] = {
        {[](auto& b) { b.new_input_status = -50; }, "AudioQueueNewInput failed: -50"},
        {[](auto& b) { b.new_input_returns_no_queue = true; }, "AudioQueueNewInput failed: 0"},
        {[](auto& b) { b.set_device_status = -66683; }, "AudioQueueSetProperty CurrentDevice failed: -66683"},
        {[](auto& b) { b.allocate_status = -108; }, "AudioQueueAllocateBuffer failed: -108"},
        {[](auto& b) { b.enqueue_status = -66687; }, "AudioQueueEnqueueBuffer failed: -66687"},
        {[](auto& b) { b.start_status = -66681; }, "AudioQueueStart failed: -66681"},
    };
    for (const auto& c : cases) {
        Rig t;
        c.script(t.backend);
        t.start(CaptureKind::InputDevice);
        EXPECT_EQ(t.process.exits(), std::vector<int>{1}) << c.message;
        EXPECT_EQ(t.statuses.last(), "macOS capture failed: " + c.message);
        // The whole text is compared: a failed set-up never gets as far as the start line.
        EXPECT_EQ(t.process.standard_error.text(), "loudnest-input-device-capture: " + c.message + "\n");
        const auto lines = t.statuses.lines();
        // The line just before the failure: no count line comes between them.
        EXPECT_EQ(lines.at(lines.size() - 2), "ok: opening CoreAudio input queue") << c.message;
    }
}

TEST_F(InputDeviceCaptureTest, WritesEachFilledBufferSanitizedAndSkipsEmptyOnes) {
    start(CaptureKind::InputDevice);
    backend.deliver_input({1.5f, -0.25f, std::numeric_limits<float>::infinity(), 0.5f});
    backend.deliver_input({});
    backend.deliver_input(std::vector<float>(9600, 0.1f));

    const auto writes = pcm.writes();
    ASSERT_EQ(writes.size(), 2u) << "an empty buffer writes nothing";
    // Infinity becomes 0 instead of being held at 0.95 like 1.5.
    EXPECT_EQ(floats_of(writes[0]), (std::vector<float>{0.95f, -0.25f, 0.0f, 0.5f}));
    EXPECT_EQ(writes[1].size(), 38400u);
    // Here the empty buffer is not counted: 4 and 9600 samples of 4 bytes make 16 + 38400 = 38416.
    EXPECT_EQ(tick(), "ok: inputBuffers=2 audioBytes=38416 format=BlackHole 2ch 48000Hz 2ch CoreAudio input");
}

TEST_F(InputDeviceCaptureTest, LosingEveryBufferStopsTheCountersButNotTheProcess) {
    start(CaptureKind::InputDevice);
    // Each filled buffer is written and counted, then lost because it cannot be queued again.
    // Three exist, so the fourth delivery finds none and changes nothing.
    for (int i = 0; i < 4; ++i) backend.deliver_input({0.1f, 0.2f}, -66632);

    const auto lines = statuses.lines();
    EXPECT_THAT(std::vector<std::string>(lines.end() - 3, lines.end()),
                ElementsAre("ok: inputBuffers=1 audioBytes=8 enqueueError=-66632",
                            "ok: inputBuffers=2 audioBytes=16 enqueueError=-66632",
                            "ok: inputBuffers=3 audioBytes=24 enqueueError=-66632"));
    // The error shows in its own lines and is gone at the next tick, while the totals stay.
    EXPECT_EQ(tick(), "ok: inputBuffers=3 audioBytes=24 format=BlackHole 2ch 48000Hz 2ch CoreAudio input");
    EXPECT_TRUE(process.exits().empty());
}

}  // namespace
}  // namespace loudnest::helper
