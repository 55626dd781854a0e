#pragma once

// The sound server's devices as the helper's audio objects.
// Implemented: a device per sink (outputs: the sink; inputs: its monitor) and per source that
// is no monitor (inputs only); names are the server's descriptions, unique IDs its names;
// default output and system output are the one default sink, default input the default
// source (a monitor reads as its sink); volumes the server reports are settable.
// Missing: stream counts above one per direction, device hot-plug notifications.

#include <mutex>

#include "platform/audio_objects.h"
#include "platform/pulse/pulse_connection.h"
#include "platform/pulse/pulse_object_map.h"
#include "platform/pulse/pulse_server_state.h"

namespace loudnest::capture::pulse {

class PulseAudioObjects final : public AudioObjects {
public:
    // Connects on first use; `connection` outlives this.
    explicit PulseAudioObjects(PulseConnection& connection) : connection_(connection) {}

    std::optional<std::vector<AudioObjectID>> deviceList() override;
    std::optional<std::string> deviceName(AudioObjectID device) override;
    std::optional<std::string> deviceUniqueID(AudioObjectID device) override;
    std::optional<std::vector<std::uint32_t>> streamChannelCounts(AudioObjectID device, AudioScope scope) override;
    bool hasOutputVolume(AudioObjectID device, std::uint32_t element) override;
    std::optional<bool> isOutputVolumeSettable(AudioObjectID device, std::uint32_t element) override;
    std::optional<AudioObjectID> defaultDevice(DefaultDeviceRole role) override;
    PlatformStatus setDefaultDevice(DefaultDeviceRole role, AudioObjectID device) override;

private:
    struct Found {
        PulseServerState state;
        PulseObjectMap::Device device;
    };
    // The server's current state and the device behind `id`, when both exist.
    std::optional<Found> find(AudioObjectID id);
    AudioObjectID idFor(const PulseObjectMap::Device& device);

    PulseConnection& connection_;
    std::mutex mapMutex_;
    PulseObjectMap map_;
};

// The device list of a server state, in its order: the sinks, then the sources that are no monitor.
std::vector<PulseObjectMap::Device> pulseDevices(const PulseServerState& state);

// The source to record for a device's inputs; none when the device has no inputs.
std::optional<std::string> recordedSourceName(const PulseServerState& state, const PulseObjectMap::Device& device);

}  // namespace loudnest::capture::pulse
