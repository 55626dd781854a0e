/*
 * Numbers devices from 1 and finds them again by position in a list that only grows.
 */
#include "platform/pulse/pulse_object_map.h"

namespace loudnest::capture::pulse {

AudioObjectID PulseObjectMap::idFor(const Device& device) {
    // With two devices known, a new one gets 3; a known one keeps its entry.
    const auto [entry, added] = ids_.try_emplace(device, static_cast<AudioObjectID>(devices_.size() + 1));
    if (added) devices_.push_back(device);
    return entry->second;
}

std::optional<PulseObjectMap::Device> PulseObjectMap::deviceFor(AudioObjectID id) const {
    if (id == unknownAudioObject || id > devices_.size()) return std::nullopt;
    return devices_[id - 1];
}

}  // namespace loudnest::capture::pulse
