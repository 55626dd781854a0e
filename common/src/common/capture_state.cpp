/*
 * Turns capture states into one-line status text and reads such text back into a condition.
 * Writing goes through one visitor over the state variant, with shared helpers building the
 * counter fields. Reading is plain substring search over a fixed rule table, so the wording
 * written here and the words searched for there have to stay in step. Nothing is kept between
 * calls. The "ok:" prefix is what separates running states from a failed capture or an exited
 * sender.
 */
#include "common/capture_state.hpp"

#include <type_traits>

namespace loudnest {

namespace {

using namespace capture_state;

std::string number(std::int64_t value) { return std::to_string(value); }

// Field names and order matter to read_capture_status, which looks for "screenFrames=" and
// "audioBuffers=0" in the finished text.
std::string screen_counters(std::int64_t frames, std::int64_t buffers, std::int64_t bytes) {
    return "ok: screenFrames=" + number(frames) + " audioBuffers=" + number(buffers) + " audioBytes=" + number(bytes);
}

std::string input_counters(std::int64_t buffers, std::int64_t bytes) {
    return "ok: inputBuffers=" + number(buffers) + " audioBytes=" + number(bytes);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// The branches are resolved at compile time, one per alternative of the variant. A conversion or
// enqueue error still starts with "ok:", so is_ok_status accepts it; the error shows only in the
// trailing field.
std::string status_line(const CaptureState& state) {
    return std::visit(
        [](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, RestoredSpeakerOutput>) {
                return "ok: restored PC speaker output " + s.name;
            } else if constexpr (std::is_same_v<S, RequestingContent>) {
                return "ok: requesting ScreenCaptureKit content";
            } else if constexpr (std::is_same_v<S, StartingDisplayCapture>) {
                return "ok: starting display capture displays=" + number(s.displays) + " windows=" + number(s.windows) +
                       " apps=" + number(s.apps);
            } else if constexpr (std::is_same_v<S, ScreenProgress>) {
                return screen_counters(s.screen_frames, s.audio_buffers, s.audio_bytes) +
                       " format=" + (s.wrote_audio ? "converted Float32 PCM" : "none");
            } else if constexpr (std::is_same_v<S, ScreenConversionError>) {
                return screen_counters(s.screen_frames, s.audio_buffers, s.audio_bytes) + " conversionError=" + s.error;
            } else if constexpr (std::is_same_v<S, SelectedVirtualInput>) {
                std::string line = "ok: selected virtual system-audio input " + s.name;
                // The suffix appears only when an output was restored; otherwise the line ends at
                // the input's name.
                if (s.restored_output) line += ", restored output " + *s.restored_output;
                return line;
            } else if constexpr (std::is_same_v<S, OpeningVirtualInput>) {
                return "ok: opening virtual input device " + s.name;
            } else if constexpr (std::is_same_v<S, OpeningInputQueue>) {
                return "ok: opening CoreAudio input queue";
            } else if constexpr (std::is_same_v<S, InputProgress>) {
                return input_counters(s.input_buffers, s.audio_bytes) + " format=" + s.format;
            } else if constexpr (std::is_same_v<S, InputEnqueueError>) {
                return input_counters(s.input_buffers, s.audio_bytes) + " enqueueError=" + number(s.status);
            } else if constexpr (std::is_same_v<S, Recording>) {
                return "ok: recording " + s.what;
            } else if constexpr (std::is_same_v<S, RecordingProgress>) {
                return "ok: recording " + s.what + ", audioBuffers=" + number(s.audio_buffers) +
                       " audioBytes=" + number(s.audio_bytes);
            } else if constexpr (std::is_same_v<S, ServerGone>) {
                return "ok: sound server gone, sending silence until it is back";
            } else if constexpr (std::is_same_v<S, ServerBack>) {
                return "ok: sound server back after " + number(s.after_ms) + " ms";
            } else if constexpr (std::is_same_v<S, CaptureFailed>) {
                // Neither prefix starts with "ok:", so is_ok_status returns false for both
                // wordings.
                return (s.words == CaptureWords::MacOs ? "macOS capture failed: " : "capture failed: ") + s.message;
            } else {
                // A new alternative without its own branch lands here and stops the build, instead
                // of being printed as a sender exit.
                static_assert(std::is_same_v<S, SenderExited>);
                return "loudnest-sender exited: " + std::to_string(s.status);
            }
        },
        state);
}

std::string input_format(std::string_view device_name) {
    return std::string(device_name) + " 48000Hz 2ch CoreAudio input";
}

// Matching is case-sensitive and looks anywhere in the message. With no matching rule, the
// condition keeps the default that CaptureReading gives it.
CaptureReading read_capture_status(std::string_view message) {
    struct Rule {
        std::string_view word;
        std::string_view also;
        CaptureCondition condition;
    };
    // The macOS helper's words first, then the sound server's, then the sender's own input.
    static constexpr Rule rules[] = {
        {"TCC", {}, CaptureCondition::RecordingNotAllowed},
        {"shareable content unavailable", {}, CaptureCondition::RecordingNotAllowed},
        {"screenFrames=", "audioBuffers=0", CaptureCondition::NoSystemAudioBuffers},
        {"virtual system-audio device", {}, CaptureCondition::VirtualInputNeeded},
        {"Current input:", {}, CaptureCondition::VirtualInputNeeded},
        {NO_SOUND_SERVER, {}, CaptureCondition::NoSoundServer},
        {SOUND_SERVER_GONE, {}, CaptureCondition::SoundServerGone},
        {NO_LOOPBACK_INPUT, {}, CaptureCondition::MonitorInputNeeded},
        {NO_MONITOR, {}, CaptureCondition::NoMonitor},
        {"stdin stopped", {}, CaptureCondition::InputEnded},
        {"early eof", {}, CaptureCondition::InputEnded},
    };
    CaptureReading reading;
    // Set apart from the rules, so it holds even when an earlier rule decides the condition: a
    // message with "screenFrames=3 audioBuffers=0" and "TCC" reads as RecordingNotAllowed with
    // this flag true. Counts are printed without leading zeros, so "audioBuffers=10" does not
    // match.
    reading.system_audio_missing = contains(message, "screenFrames=") && contains(message, "audioBuffers=0");
    for (const Rule& rule : rules) {
        // A rule with a second word needs both: "ok: recording x, audioBuffers=0" has no
        // "screenFrames=" and so does not count as missing system audio.
        if (contains(message, rule.word) && (rule.also.empty() || contains(message, rule.also))) {
            reading.condition = rule.condition;
            // The first match wins, so the order of the table is the priority when a message fits
            // several rules.
            break;
        }
    }
    return reading;
}

bool is_ok_status(std::string_view status) { return status.starts_with("ok:"); }

}  // namespace loudnest
