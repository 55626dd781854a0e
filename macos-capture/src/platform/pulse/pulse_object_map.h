#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_objects.h"

namespace loudnest::capture::pulse {

// Sinks and sources are numbered separately by the server, from 0, and renumbered when they
// come back; the helper's IDs must be unique, stable and never 0. So each device gets the next
// ID the first time its kind and name are seen, and keeps it for the life of the process.
class PulseObjectMap {
public:
    enum class Kind { sink, source };
    struct Device {
        Kind kind;
        std::string name;
        bool operator==(const Device&) const = default;
        auto operator<=>(const Device&) const = default;
    };

    AudioObjectID idFor(const Device& device);
    // None for 0 and for IDs never handed out.
    std::optional<Device> deviceFor(AudioObjectID id) const;

private:
    std::map<Device, AudioObjectID> ids_;
    std::vector<Device> devices_;  // devices_[id - 1]
};

}  // namespace loudnest::capture::pulse
