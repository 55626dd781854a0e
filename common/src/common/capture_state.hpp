#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// What the capture helper reports of its capture, as one type: the helper formats a state
// into its status line, the sender reads a status text back into the condition it shows a
// hint for. Both programs go through here, so neither types the other's words.
namespace loudnest {

// Whose words a line uses: the macOS capture's, which the sender's hints were written for,
// or the sound server's on Linux.
enum class CaptureWords { MacOs, Linux };

namespace capture_state {

// macOS, system audio.
struct RestoredSpeakerOutput {
    std::string name;
};
struct RequestingContent {};
struct StartingDisplayCapture {
    std::int64_t displays = 0;
    std::int64_t windows = 0;
    std::int64_t apps = 0;
};
struct ScreenProgress {
    std::int64_t screen_frames = 0;
    std::int64_t audio_buffers = 0;
    std::int64_t audio_bytes = 0;
    // "none" until the first write of audio.
    bool wrote_audio = false;
};
struct ScreenConversionError {
    std::int64_t screen_frames = 0;
    std::int64_t audio_buffers = 0;
    std::int64_t audio_bytes = 0;
    std::string error;
};

// macOS, a loopback input device.
struct SelectedVirtualInput {
    std::string name;
    std::optional<std::string> restored_output;
};
struct OpeningVirtualInput {
    std::string name;
};
struct OpeningInputQueue {};
struct InputProgress {
    std::int64_t input_buffers = 0;
    std::int64_t audio_bytes = 0;
    // The format text after "format=", see `input_format`.
    std::string format;
};
struct InputEnqueueError {
    std::int64_t input_buffers = 0;
    std::int64_t audio_bytes = 0;
    std::int32_t status = 0;
};

// Linux, the sound server.
struct Recording {
    // What is recorded, as users read it: "the monitor of {sink}", or a source's name.
    std::string what;
};
struct RecordingProgress {
    std::string what;
    std::int64_t audio_buffers = 0;
    std::int64_t audio_bytes = 0;
};
// The server went away; silence keeps the stream going while the helper waits for it.
struct ServerGone {};
struct ServerBack {
    std::int64_t after_ms = 0;
};

// The app-mode launcher.
struct CaptureFailed {
    CaptureWords words = CaptureWords::MacOs;
    // The fatal message, without the capture's prefix.
    std::string message;
};
struct SenderExited {
    int status = 0;
};

}  // namespace capture_state

using CaptureState = std::variant<
    capture_state::RestoredSpeakerOutput, capture_state::RequestingContent, capture_state::StartingDisplayCapture,
    capture_state::ScreenProgress, capture_state::ScreenConversionError, capture_state::SelectedVirtualInput,
    capture_state::OpeningVirtualInput, capture_state::OpeningInputQueue, capture_state::InputProgress,
    capture_state::InputEnqueueError, capture_state::Recording, capture_state::RecordingProgress,
    capture_state::ServerGone, capture_state::ServerBack, capture_state::CaptureFailed, capture_state::SenderExited>;

// The one line the helper writes for a state (status file, no line feed).
std::string status_line(const CaptureState& state);

// The format text of a macOS input device: "{name} 48000Hz 2ch CoreAudio input".
std::string input_format(std::string_view device_name);

// Fatal messages of the Linux capture; the helper adds the detail after ": ".
inline constexpr std::string_view NO_SOUND_SERVER = "no sound server answered";
inline constexpr std::string_view SOUND_SERVER_GONE = "the sound server went away and did not come back";
inline constexpr std::string_view NO_MONITOR = "no monitor to record";
// Device mode found no monitor to take as its loopback.
inline constexpr std::string_view NO_LOOPBACK_INPUT = "no loopback input to record";

// What a status text (or the sender's own capture message) says went wrong, for the hint.
enum class CaptureCondition {
    // Screen and system audio recording not allowed (macOS).
    RecordingNotAllowed,
    // Screen frames arrive but no audio buffers (macOS 13).
    NoSystemAudioBuffers,
    // The loopback input is not a virtual system-audio device (macOS 13).
    VirtualInputNeeded,
    NoSoundServer,
    SoundServerGone,
    NoMonitor,
    // Device mode on Linux: the input is no monitor and no output's monitor can stand in.
    MonitorInputNeeded,
    // The sender's input ended: an earlier sender may still hold the helper.
    InputEnded,
    // Nothing known: most likely nothing plays.
    Unknown,
};

struct CaptureReading {
    CaptureCondition condition = CaptureCondition::Unknown;
    // Screen frames arrive and no audio buffer has: the page's "not received" paragraph.
    bool system_audio_missing = false;
};

// Reads a capture message by plain, case-sensitive substring tests, the first match winning.
CaptureReading read_capture_status(std::string_view message);

// Whether a helper status leaves the sender's running state alone ("ok:" at the very start).
bool is_ok_status(std::string_view status);

}  // namespace loudnest
