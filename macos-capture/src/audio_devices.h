#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio_objects.h"

namespace loudnest::capture {

// Lower-case parts of names that mark a loopback, aggregate or multi-output device.
// The last is the Korean name of a multi-output device.
inline constexpr std::array<std::string_view, 9> virtualInputKeywords = {
    "blackhole", "soundflower", "loopback",     "vb-cable",          "background music",
    "aggregate", "multi-output", "multi output", "\xEB\x8B\xA4\xEC\xA4\x91 \xEC\xB6\x9C\xEB\xA0\xA5",
};

// True when the Unicode lower-cased name contains one of virtualInputKeywords.
bool isVirtualAudioDeviceName(std::string_view name);

// Every audio-system failure below reads as "no" or "none"; the callers decide what to say.

std::optional<std::string> audioDeviceName(AudioObjects& audio, AudioObjectID device);
// True when one of the device's streams in that direction has a channel.
bool audioDeviceHasChannels(AudioObjects& audio, AudioObjectID device, AudioScope scope);
// True when the output volume can be set on the main element or on channel 1 or 2.
bool audioDeviceSupportsOutputVolume(AudioObjects& audio, AudioObjectID device);

// The first virtual device with both inputs and outputs: a loopback that can be recorded.
std::optional<AudioObjectID> findVirtualSystemAudioDevice(AudioObjects& audio);
// The first real output device with a settable volume, or else the first real output device.
std::optional<AudioObjectID> findPhysicalOutputDevice(AudioObjects& audio);

// When the default output is virtual or has no volume control, makes a real output device the
// default output and default system output, and returns its name. The change outlives the helper.
std::optional<std::string> restorePhysicalOutputIfNeeded(AudioObjects& audio);

}  // namespace loudnest::capture
