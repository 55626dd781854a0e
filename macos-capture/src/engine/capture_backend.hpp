#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/capture_state.hpp"
#include "common/error.hpp"

// What the helper needs of a sound system, and nothing of its shapes: start recording what
// the computer plays or one input device, get interleaved float32 48 kHz stereo back, hear
// about the recording's state; list the devices and read or set the defaults.
namespace loudnest::helper {

// What to record.
struct SystemAudio {};
struct InputDevice {
    // The device's unique ID; none records the default input.
    std::optional<std::string> unique_id;
    // Its name, as the status lines show it.
    std::string name;
};
using CaptureTarget = std::variant<SystemAudio, InputDevice>;

// What a running capture says about itself.
namespace capture_event {
// Audio flows: the engine writes the start line and begins its status ticks.
struct Started {};
// A state to report; the engine fills in the counters it keeps (buffers, bytes).
struct Status {
    CaptureState state;
};
// One buffer of audio could not be used; the capture goes on. Counts as a buffer.
struct BufferFailed {
    std::string error;
    CaptureState state;
};
// The capture cannot go on: the engine's fatal failure with this message.
struct Stopped {
    Error reason;
};
}  // namespace capture_event
using CaptureEvent =
    std::variant<capture_event::Started, capture_event::Status, capture_event::BufferFailed, capture_event::Stopped>;

struct CaptureCallbacks {
    // Interleaved float32, 48000 Hz, stereo; valid during the call only. Never two calls at
    // once; an empty span is a buffer that held no audio.
    std::function<void(std::span<const float> samples)> on_pcm;
    std::function<void(const CaptureEvent& event)> on_state;
};

// A capture that runs until it is destroyed. The destructor stops it synchronously: no
// callback runs once it has returned.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    // The periodic status line's state; the engine fills in its counters.
    virtual CaptureState progress() const = 0;
};

struct AudioDevice {
    // The backend's own key for the device; stable while the process runs.
    std::string id;
    // None when the system could not tell.
    std::optional<std::string> name;
    std::optional<std::string> unique_id;
    bool has_inputs = false;
    bool has_outputs = false;
    bool settable_volume = false;
};

enum class DeviceRole {
    Input,
    Output,
    // Where alerts and system sounds play.
    SystemOutput,
};

class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;

    // Whose words the capture's lines use.
    virtual CaptureWords words() const = 0;

    // Starts recording; may report states (and Started) before it returns. The error's
    // one-line text is the fatal message.
    virtual Result<std::unique_ptr<CaptureStream>> start(const CaptureTarget& target, CaptureCallbacks callbacks) = 0;

    // In the system's own order.
    virtual Result<std::vector<AudioDevice>> devices() = 0;
    // The device's id; none when the role has no device.
    virtual Result<std::optional<std::string>> default_device(DeviceRole role) = 0;
    virtual Result<void> set_default_device(DeviceRole role, const std::string& id) = 0;
};

}  // namespace loudnest::helper
