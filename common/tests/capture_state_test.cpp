/*
 * Pins the wording that passes between the capture helper and the sender, from both ends. One
 * table turns each kind of state into its exact status line. Another feeds message texts to the
 * reader and expects the condition behind the hint, and the remaining tests cover the
 * missing-audio flag and the "ok:" prefix. The reader gets literal texts, not the output of
 * status_line, so rewording a line means updating both sides here.
 */
#include "common/capture_state.hpp"

#include <gtest/gtest.h>

namespace loudnest {
namespace {

using namespace capture_state;

// Whole lines are compared, so a moved comma or renamed counter fails. The paired rows show
// optional parts: without a restored output the ", restored output" tail disappears, and
// wrote_audio switches "format=none" to the converted format.
TEST(CaptureState, EachStateHasTheLineTheSenderReads) {
    const struct {
        CaptureState state;
        std::string_view line;
    } cases[] = {
        {RestoredSpeakerOutput{"MacBook Pro Speakers"}, "ok: restored PC speaker output MacBook Pro Speakers"},
        {RequestingContent{}, "ok: requesting ScreenCaptureKit content"},
        {StartingDisplayCapture{1, 12, 7}, "ok: starting display capture displays=1 windows=12 apps=7"},
        {ScreenProgress{3, 0, 0, false}, "ok: screenFrames=3 audioBuffers=0 audioBytes=0 format=none"},
        {ScreenProgress{90, 100, 768000, true},
         "ok: screenFrames=90 audioBuffers=100 audioBytes=768000 format=converted Float32 PCM"},
        {ScreenConversionError{1, 2, 3, "bad"}, "ok: screenFrames=1 audioBuffers=2 audioBytes=3 conversionError=bad"},
        {SelectedVirtualInput{"BlackHole 2ch", std::nullopt}, "ok: selected virtual system-audio input BlackHole 2ch"},
        {SelectedVirtualInput{"BlackHole 2ch", "Speakers"},
         "ok: selected virtual system-audio input BlackHole 2ch, restored output Speakers"},
        {OpeningVirtualInput{"BlackHole 2ch"}, "ok: opening virtual input device BlackHole 2ch"},
        {OpeningInputQueue{}, "ok: opening CoreAudio input queue"},
        {InputProgress{0, 0, input_format("BlackHole 2ch")},
         "ok: inputBuffers=0 audioBytes=0 format=BlackHole 2ch 48000Hz 2ch CoreAudio input"},
        {InputEnqueueError{4, 153600, -50}, "ok: inputBuffers=4 audioBytes=153600 enqueueError=-50"},
        {Recording{"the monitor of Speakers"}, "ok: recording the monitor of Speakers"},
        {RecordingProgress{"the monitor of Speakers", 100, 76800},
         "ok: recording the monitor of Speakers, audioBuffers=100 audioBytes=76800"},
        {ServerGone{}, "ok: sound server gone, sending silence until it is back"},
        {ServerBack{1520}, "ok: sound server back after 1520 ms"},
        {CaptureFailed{CaptureWords::MacOs, "capture stopped: x"}, "macOS capture failed: capture stopped: x"},
        {CaptureFailed{CaptureWords::Linux, "no sound server answered"}, "capture failed: no sound server answered"},
        {SenderExited{15}, "loudnest-sender exited: 15"},
    };
    // EXPECT_EQ does not stop the loop, so one run reports every row that differs.
    for (const auto& c : cases) EXPECT_EQ(status_line(c.state), c.line);
}

// Order matters where a text fits two rules: "TCC refused; early eof" must give
// RecordingNotAllowed although "early eof" alone gives InputEnded.
TEST(CaptureState, ReadingTakesTheFirstRuleThatMatches) {
    using C = CaptureCondition;
    const struct {
        // The telling words may sit deep inside a wrapper, such as the parentheses after an exit
        // status, so matching cannot be tied to the start of the text.
        std::string_view message;
        CaptureCondition condition;
    } cases[] = {
        {"macOS capture failed: shareable content unavailable: denied", C::RecordingNotAllowed},
        {"TCC refused; early eof", C::RecordingNotAllowed},
        {"ok: screenFrames=3 audioBuffers=0 audioBytes=0 format=none", C::NoSystemAudioBuffers},
        // Both words are needed, and only the exact zero counts.
        {"ok: screenFrames=3 audioBuffers=5 audioBytes=0 format=none", C::Unknown},
        {"audioBuffers=0", C::Unknown},
        {"macOS 13 requires a virtual system-audio device. Current input: Mic", C::VirtualInputNeeded},
        {"Current input: Mic", C::VirtualInputNeeded},
        {"capture failed: no sound server answered: Connection refused", C::NoSoundServer},
        {"capture process exited: exit status: 1 (loudnest-macos-capture: no sound server answered)", C::NoSoundServer},
        {"capture failed: the sound server went away and did not come back within 10 s", C::SoundServerGone},
        {"capture failed: no monitor to record: no default output", C::NoMonitor},
        {"capture failed: no loopback input to record: the input is Mic, not a monitor", C::MonitorInputNeeded},
        {"stdin stopped: read failed", C::InputEnded},
        {"early eof", C::InputEnded},
        // Plain substring tests: case counts.
        {"tcc", C::Unknown},
        {"오디오 캡처 프레임이 아직 없습니다.", C::Unknown},
    };
    // The message is streamed out because the enum values alone would not tell which row failed.
    for (const auto& c : cases) EXPECT_EQ(read_capture_status(c.message).condition, c.condition) << c.message;
}

TEST(CaptureState, SystemAudioIsMissingWhenScreenFramesComeWithoutAudioBuffers) {
    EXPECT_TRUE(read_capture_status("ok: screenFrames=3 audioBuffers=0 audioBytes=0 format=none").system_audio_missing);
    // The paragraph goes by the counters even where an earlier rule picks the hint.
    const CaptureReading both = read_capture_status("TCC screenFrames=1 audioBuffers=0");
    EXPECT_TRUE(both.system_audio_missing);
    // This text also fits the NoSystemAudioBuffers rule, so the permission rule has to be tried
    // before it.
    EXPECT_EQ(both.condition, CaptureCondition::RecordingNotAllowed);
    // A zero buffer count without screenFrames must not set the flag, or a Linux recording that
    // has just begun would bring up the screen-capture paragraph.
    EXPECT_FALSE(
        read_capture_status("ok: recording the monitor of x, audioBuffers=0 audioBytes=0").system_audio_missing);
}

TEST(CaptureState, OnlyALowerCaseOkColonAtTheStartIsOk) {
    EXPECT_TRUE(is_ok_status("ok: anything"));
    // The three characters are enough; nothing has to follow them.
    EXPECT_TRUE(is_ok_status("ok:"));
    EXPECT_FALSE(is_ok_status("OK: started"));
    // Shorter than the prefix, so the colon is required.
    EXPECT_FALSE(is_ok_status("ok"));
    // A leading space already breaks the match, since the text is not trimmed.
    EXPECT_FALSE(is_ok_status(" ok: x"));
    EXPECT_FALSE(is_ok_status(""));
}

}  // namespace
}  // namespace loudnest
