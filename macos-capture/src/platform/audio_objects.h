#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_error.h"

namespace loudnest::capture {

// The system's audio objects are numbered; 0 is no object.
using AudioObjectID = std::uint32_t;
inline constexpr AudioObjectID unknownAudioObject = 0;

enum class AudioScope { input, output };

// The system-wide default device for one role.
enum class DefaultDeviceRole {
    input,
    output,
    // Where alerts and system sounds play.
    systemOutput,
};

// The system's audio devices and its default-device settings.
// Every query answers none (or false) when the system could not answer it.
class AudioObjects {
public:
    virtual ~AudioObjects() = default;

    // In the system's own order; none when the list cannot be read.
    virtual std::optional<std::vector<AudioObjectID>> deviceList() = 0;
    virtual std::optional<std::string> deviceName(AudioObjectID device) = 0;
    virtual std::optional<std::string> deviceUniqueID(AudioObjectID device) = 0;
    // The channel count of each of the device's streams in one direction.
    virtual std::optional<std::vector<std::uint32_t>> streamChannelCounts(AudioObjectID device, AudioScope scope) = 0;
    // Element 0 is the main volume, 1 and up the channels'.
    virtual bool hasOutputVolume(AudioObjectID device, std::uint32_t element) = 0;
    virtual std::optional<bool> isOutputVolumeSettable(AudioObjectID device, std::uint32_t element) = 0;

    virtual std::optional<AudioObjectID> defaultDevice(DefaultDeviceRole role) = 0;
    virtual PlatformStatus setDefaultDevice(DefaultDeviceRole role, AudioObjectID device) = 0;
};

}  // namespace loudnest::capture
