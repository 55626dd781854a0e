#pragma once

// A scripted set of audio devices. Every answer can be made to fail; default-device changes
// are applied and recorded.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_objects.h"

namespace loudnest::capture::standin {

struct StandinVolumeElement {
    bool present = true;
    // None: the settable query fails.
    std::optional<bool> settable = true;
};

struct StandinAudioDevice {
    AudioObjectID id = unknownAudioObject;
    std::optional<std::string> name;
    std::optional<std::string> uniqueID;
    // None: the stream configuration cannot be read.
    std::optional<std::vector<std::uint32_t>> inputChannels = std::vector<std::uint32_t>{};
    std::optional<std::vector<std::uint32_t>> outputChannels = std::vector<std::uint32_t>{};
    std::map<std::uint32_t, StandinVolumeElement> outputVolume;
};

class StandinAudioObjects final : public AudioObjects {
public:
    std::vector<StandinAudioDevice> devices;
    bool deviceListReadable = true;
    std::map<DefaultDeviceRole, AudioObjectID> defaults;
    bool defaultsReadable = true;
    std::vector<std::pair<DefaultDeviceRole, AudioObjectID>> defaultChanges;

    // An output-only device with a settable main volume.
    static StandinAudioDevice speaker(AudioObjectID id, std::string name);
    // A device with two inputs and two outputs, no volume control.
    static StandinAudioDevice loopback(AudioObjectID id, std::string name, std::optional<std::string> uid);

    std::optional<std::vector<AudioObjectID>> deviceList() override;
    std::optional<std::string> deviceName(AudioObjectID device) override;
    std::optional<std::string> deviceUniqueID(AudioObjectID device) override;
    std::optional<std::vector<std::uint32_t>> streamChannelCounts(AudioObjectID device, AudioScope scope) override;
    bool hasOutputVolume(AudioObjectID device, std::uint32_t element) override;
    std::optional<bool> isOutputVolumeSettable(AudioObjectID device, std::uint32_t element) override;
    std::optional<AudioObjectID> defaultDevice(DefaultDeviceRole role) override;
    PlatformStatus setDefaultDevice(DefaultDeviceRole role, AudioObjectID device) override;

private:
    const StandinAudioDevice* find(AudioObjectID id) const;
};

}  // namespace loudnest::capture::standin
