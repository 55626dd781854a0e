/*
 * Answers questions about devices from the server's current state, translating between its names
 * and the helper's numeric IDs. Calls that take an ID go through find, which turns it back into a
 * kind and name and checks that the server still has that device. The device list and the defaults
 * go the other way, through idFor. The ID map is kept between calls under mapMutex_, while the
 * server state is read again for each call. Setting a default first finds the device, then sends a
 * request and waits for the reply under the connection's lock.
 */
#include "platform/pulse/pulse_audio_objects.h"

#include <pulse/error.h>
#include <pulse/introspect.h>

namespace loudnest::capture::pulse {

namespace {

using Device = PulseObjectMap::Device;
using Kind = PulseObjectMap::Kind;

// PulseAudio's error numbers are positive, so they serve as status codes without colliding with
// statusOK, which is 0.
constexpr PlatformStatus noSuchDevice = PA_ERR_NOENTITY;

struct SetDefault {
    PulseConnection& connection;
    bool succeeded = false;
};

// Stores the reply before signalling, so the thread waiting in setDefaultDevice finds it when it
// wakes.
void defaultSet(pa_context*, int success, void* opaque) {
    auto* request = static_cast<SetDefault*>(opaque);
    request->succeeded = success != 0;
    request->connection.signal();
}

}  // namespace

std::vector<Device> pulseDevices(const PulseServerState& state) {
    std::vector<Device> devices;
    for (const PulseSink& sink : state.sinks) devices.push_back({Kind::sink, sink.name});
    for (const PulseSource& source : state.sources) devices.push_back({Kind::source, source.name});
    return devices;
}

// A source is recorded directly, a sink through its monitor. A sink that is gone or has no monitor
// gives no value.
std::optional<std::string> recordedSourceName(const PulseServerState& state, const Device& device) {
    if (device.kind == Kind::source) {
        if (state.sourceNamed(device.name) == nullptr) return std::nullopt;
        return device.name;
    }
    const PulseSink* sink = state.sinkNamed(device.name);
    if (sink == nullptr || sink->monitorSourceName.empty()) return std::nullopt;
    return sink->monitorSourceName;
}

AudioObjectID PulseAudioObjects::idFor(const Device& device) {
    std::lock_guard lock(mapMutex_);
    return map_.idFor(device);
}

// A result guarantees that looking up its device's name in its state succeeds, which is why
// callers dereference sinkNamed and sourceNamed unchecked. The map lock is released before the
// server is asked, so idFor stays available to other threads meanwhile.
std::optional<PulseAudioObjects::Found> PulseAudioObjects::find(AudioObjectID id) {
    std::optional<Device> device;
    {
        std::lock_guard lock(mapMutex_);
        device = map_.deviceFor(id);
    }
    if (!device) return std::nullopt;
    auto state = readServerState(connection_);
    if (!state) return std::nullopt;
    const bool present = device->kind == Kind::sink ? state->sinkNamed(device->name) != nullptr
                                                    : state->sourceNamed(device->name) != nullptr;
    if (!present) return std::nullopt;
    return Found{std::move(*state), std::move(*device)};
}

std::optional<std::vector<AudioObjectID>> PulseAudioObjects::deviceList() {
    const auto state = readServerState(connection_);
    if (!state) return std::nullopt;
    std::vector<AudioObjectID> ids;
    // Numbering follows first sight, not list position: on a fresh map two sinks and a source get
    // 1, 2 and 3, and a sink that appears later gets 4 though it is listed before the source.
    for (const Device& device : pulseDevices(*state)) ids.push_back(idFor(device));
    return ids;
}

std::optional<std::string> PulseAudioObjects::deviceName(AudioObjectID id) {
    const auto found = find(id);
    if (!found) return std::nullopt;
    const std::string& description = found->device.kind == Kind::sink
                                         ? found->state.sinkNamed(found->device.name)->description
                                         : found->state.sourceNamed(found->device.name)->description;
    return description.empty() ? found->device.name : description;
}

std::optional<std::string> PulseAudioObjects::deviceUniqueID(AudioObjectID id) {
    const auto found = find(id);
    if (!found) return std::nullopt;
    return found->device.name;
}

std::optional<std::vector<std::uint32_t>> PulseAudioObjects::streamChannelCounts(AudioObjectID id, AudioScope scope) {
    const auto found = find(id);
    if (!found) return std::nullopt;
    // An empty list means the device exists but has no stream in this direction, as for a source
    // asked about output; no value means it was not found.
    std::vector<std::uint32_t> counts;
    if (found->device.kind == Kind::sink) {
        const PulseSink& sink = *found->state.sinkNamed(found->device.name);
        if (scope == AudioScope::output) counts.push_back(sink.channels);
        else if (!sink.monitorSourceName.empty()) counts.push_back(sink.monitorChannels);
    } else if (scope == AudioScope::input) {
        counts.push_back(found->state.sourceNamed(found->device.name)->channels);
    }
    return counts;
}

bool PulseAudioObjects::hasOutputVolume(AudioObjectID id, std::uint32_t element) {
    const auto found = find(id);
    if (!found || found->device.kind != Kind::sink) return false;
    const PulseSink& sink = *found->state.sinkNamed(found->device.name);
    // Element 0 is accepted besides the channels, which count from 1: a stereo sink has 0, 1 and
    // 2, but not 3.
    return sink.hasVolume && element <= sink.channels;
}

std::optional<bool> PulseAudioObjects::isOutputVolumeSettable(AudioObjectID id, std::uint32_t element) {
    // Any volume the server reports, a client may set.
    const auto found = find(id);
    // A missing device gives no value here, while hasOutputVolume answers false for it.
    if (!found) return std::nullopt;
    if (found->device.kind != Kind::sink) return false;
    const PulseSink& sink = *found->state.sinkNamed(found->device.name);
    return sink.hasVolume && element <= sink.channels;
}

std::optional<AudioObjectID> PulseAudioObjects::defaultDevice(DefaultDeviceRole role) {
    const auto state = readServerState(connection_);
    if (!state) return std::nullopt;
    if (role != DefaultDeviceRole::input) {
        // A default name that matches no sink yields unknownAudioObject, which is distinct from no
        // value: that means the state could not be read.
        if (state->sinkNamed(state->defaultSinkName) == nullptr) return unknownAudioObject;
        return idFor({Kind::sink, state->defaultSinkName});
    }
    // Recording a monitor is recording its sink's input side.
    if (const PulseSink* sink = state->sinkWithMonitor(state->defaultSourceName)) return idFor({Kind::sink, sink->name});
    if (state->sourceNamed(state->defaultSourceName) == nullptr) return unknownAudioObject;
    return idFor({Kind::source, state->defaultSourceName});
}

PlatformStatus PulseAudioObjects::setDefaultDevice(DefaultDeviceRole role, AudioObjectID id) {
    const auto found = find(id);
    if (!found) return noSuchDevice;
    std::string name;
    if (role == DefaultDeviceRole::input) {
        const auto source = recordedSourceName(found->state, found->device);
        if (!source) return noSuchDevice;
        name = *source;
    } else {
        // The server has one default sink: it serves both output roles.
        if (found->device.kind != Kind::sink) return noSuchDevice;
        name = found->device.name;
    }
    SetDefault request{connection_};
    PulseConnection::Lock lock(connection_);
    pa_context* context = connection_.context();
    // The connection may have dropped since find read the state, so it is checked again under the
    // lock.
    if (!connection_.isReady()) return PA_ERR_CONNECTIONTERMINATED;
    connection_.await(role == DefaultDeviceRole::input
                          ? pa_context_set_default_source(context, name.c_str(), &defaultSet, &request)
                          : pa_context_set_default_sink(context, name.c_str(), &defaultSet, &request));
    if (request.succeeded) return statusOK;
    const int error = pa_context_errno(context);
    // The context may hold no error even though the request failed. Returning that 0 would read as
    // statusOK, so PA_ERR_UNKNOWN takes its place.
    return error != 0 ? error : PA_ERR_UNKNOWN;
}

}  // namespace loudnest::capture::pulse
