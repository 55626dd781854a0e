/*
 * Answers device queries from plain in-memory data that tests fill in directly. The queries look a
 * device up by its ID on each call, so edits to the device list show at once. An unknown ID gives
 * no value, false or an error status, depending on the query. Default-device changes are written
 * back, so later reads see them.
 */
#include "platform/standin/standin_audio_objects.h"

namespace loudnest::capture::standin {

namespace {
constexpr PlatformStatus unknownObjectStatus = 0x21776f3f;  // '!wo?', a missing object
}

StandinAudioDevice StandinAudioObjects::speaker(AudioObjectID id, std::string name) {
    StandinAudioDevice device;
    device.id = id;
    device.name = std::move(name);
    device.uniqueID = "uid-" + std::to_string(id);
    // The input list keeps its default, an empty list, which means readable with no input streams
    // rather than unreadable.
    device.outputChannels = std::vector<std::uint32_t>{2};
    // Element 0 takes the defaults of a volume element, present and settable.
    device.outputVolume[0] = {};
    return device;
}

StandinAudioDevice StandinAudioObjects::loopback(AudioObjectID id, std::string name, std::optional<std::string> uid) {
    StandinAudioDevice device;
    device.id = id;
    device.name = std::move(name);
    device.uniqueID = std::move(uid);
    device.inputChannels = std::vector<std::uint32_t>{2};
    device.outputChannels = std::vector<std::uint32_t>{2};
    return device;
}

// The first match wins if two devices share an ID. The pointer leads into the device list, so it
// must not be kept across a change to that list.
const StandinAudioDevice* StandinAudioObjects::find(AudioObjectID id) const {
    for (const auto& device : devices) {
        if (device.id == id) return &device;
    }
    return nullptr;
}

std::optional<std::vector<AudioObjectID>> StandinAudioObjects::deviceList() {
    if (!deviceListReadable) return std::nullopt;
    std::vector<AudioObjectID> ids;
    for (const auto& device : devices) ids.push_back(device.id);
    return ids;
}

std::optional<std::string> StandinAudioObjects::deviceName(AudioObjectID id) {
    const auto* device = find(id);
    // No value can mean either an unknown device or a device scripted without a name.
    return device ? device->name : std::nullopt;
}

std::optional<std::string> StandinAudioObjects::deviceUniqueID(AudioObjectID id) {
    const auto* device = find(id);
    return device ? device->uniqueID : std::nullopt;
}

std::optional<std::vector<std::uint32_t>> StandinAudioObjects::streamChannelCounts(AudioObjectID id,
                                                                                   AudioScope scope) {
    const auto* device = find(id);
    if (!device) return std::nullopt;
    return scope == AudioScope::input ? device->inputChannels : device->outputChannels;
}

bool StandinAudioObjects::hasOutputVolume(AudioObjectID id, std::uint32_t element) {
    const auto* device = find(id);
    if (!device) return false;
    const auto found = device->outputVolume.find(element);
    // An element can be listed yet marked absent; this query then says false, while the settable
    // query still answers from its entry.
    return found != device->outputVolume.end() && found->second.present;
}

std::optional<bool> StandinAudioObjects::isOutputVolumeSettable(AudioObjectID id, std::uint32_t element) {
    const auto* device = find(id);
    if (!device) return std::nullopt;
    const auto found = device->outputVolume.find(element);
    if (found == device->outputVolume.end()) return std::nullopt;
    return found->second.settable;
}

std::optional<AudioObjectID> StandinAudioObjects::defaultDevice(DefaultDeviceRole role) {
    if (!defaultsReadable) return std::nullopt;
    const auto found = defaults.find(role);
    // A role with no default set answers the unknown object, which differs from the empty result
    // for unreadable defaults.
    return found == defaults.end() ? std::optional<AudioObjectID>(unknownAudioObject) : found->second;
}

PlatformStatus StandinAudioObjects::setDefaultDevice(DefaultDeviceRole role, AudioObjectID device) {
    // Attempts are recorded before the device is checked, so a rejected change shows here while
    // the default stays as it was.
    defaultChanges.emplace_back(role, device);
    if (!find(device)) return unknownObjectStatus;
    defaults[role] = device;
    return statusOK;
}

}  // namespace loudnest::capture::standin
