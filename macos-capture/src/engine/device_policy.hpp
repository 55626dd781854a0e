#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/capture_backend.hpp"

// Which devices are loopbacks, which are real outputs, and keeping the user's speakers the
// default output while a loopback is recorded. Every failure of the backend reads as "no" or
// "none"; the callers decide what to say.
namespace loudnest::helper {

// Lower-case parts of names that mark a loopback, aggregate or multi-output device.
// The last is the Korean name of a multi-output device.
inline constexpr std::array<std::string_view, 9> VIRTUAL_INPUT_KEYWORDS = {
    "blackhole",    "soundflower",      "loopback",
    "vb-cable",     "background music", "aggregate",
    "multi-output", "multi output",     "\xEB\x8B\xA4\xEC\xA4\x91 \xEC\xB6\x9C\xEB\xA0\xA5",
};

// True when the Unicode lower-cased name contains one of VIRTUAL_INPUT_KEYWORDS.
bool is_virtual_device_name(std::string_view name);

// The first named virtual device with both inputs and outputs: a loopback that can be recorded.
std::optional<AudioDevice> find_virtual_system_audio_device(const std::vector<AudioDevice>& devices);
// The first named real output with a settable volume, or else the first named real output.
std::optional<AudioDevice> find_physical_output_device(const std::vector<AudioDevice>& devices);

// When the default output is virtual or has no volume control, makes a real output the default
// output and default system output, and answers its name. The change outlives the helper.
std::optional<std::string> restore_physical_output_if_needed(CaptureBackend& backend);

// The loopback the input-device capture records, made the default input.
struct LoopbackInput {
    // "Unknown Input" when none was selected.
    std::string name = "Unknown Input";
    // None: the capture follows the default input.
    std::optional<std::string> unique_id;
    bool selected = false;
    // The output restore_physical_output_if_needed switched to.
    std::optional<std::string> restored_output;
};
LoopbackInput select_loopback_input(CaptureBackend& backend);

// Linux's loopback is a monitor, the recording side of an output (a device with inputs and
// outputs): the default input when it is one, else the default output's. The defaults stay as
// they are. When neither is there, nothing is selected and the name is the default input's,
// if it has one.
LoopbackInput select_monitor_input(CaptureBackend& backend);

}  // namespace loudnest::helper
