/*
 * Sorts audio devices into virtual and real ones by name and picks one from the system's list. The
 * searches share findDevice, which walks the list in order and puts each device of the wanted kind
 * to a test of its channels or volume. restorePhysicalOutputIfNeeded builds on them: it looks at
 * the current default output and switches to the device found when that one won't do. Nothing is
 * kept between calls, so the answers follow devices as they come and go.
 */
#include "audio_devices.h"

#include <algorithm>
#include <vector>

#include "platform/text_case.h"

namespace loudnest::capture {

namespace {

// A list that can't be read counts as empty, so the searches then find nothing.
std::vector<AudioObjectID> devices(AudioObjects& audio) { return audio.deviceList().value_or(std::vector<AudioObjectID>{}); }

// The first device of the list, in order, that is real (or virtual) and passes `accept`.
template <typename Accept>
std::optional<AudioObjectID> findDevice(AudioObjects& audio, bool virtualWanted, Accept accept) {
    for (const AudioObjectID device : devices(audio)) {
        const auto name = audioDeviceName(audio, device);
        // A device without a readable name is left out of both kinds of search.
        if (!name || isVirtualAudioDeviceName(*name) != virtualWanted) continue;
        if (accept(device)) return device;
    }
    return std::nullopt;
}

}  // namespace

// For example "Multi-Output Device" is lowered to "multi-output device", which contains
// "multi-output", so it is virtual. The keywords must be lower-case for this to match.
bool isVirtualAudioDeviceName(std::string_view name) {
    const std::string lowered = unicodeLowercased(name);
    return std::any_of(virtualInputKeywords.begin(), virtualInputKeywords.end(),
                       [&](std::string_view keyword) { return lowered.find(keyword) != std::string::npos; });
}

std::optional<std::string> audioDeviceName(AudioObjects& audio, AudioObjectID device) {
    return audio.deviceName(device);
}

bool audioDeviceHasChannels(AudioObjects& audio, AudioObjectID device, AudioScope scope) {
    const auto channels = audio.streamChannelCounts(device, scope);
    return channels && std::any_of(channels->begin(), channels->end(), [](std::uint32_t count) { return count != 0; });
}

bool audioDeviceSupportsOutputVolume(AudioObjects& audio, AudioObjectID device) {
    for (std::uint32_t element = 0; element <= 2; ++element) {
        // A failed query counts as "no" for this element alone; the next one is still tried.
        if (audio.hasOutputVolume(device, element) && audio.isOutputVolumeSettable(device, element).value_or(false)) {
            return true;
        }
    }
    return false;
}

std::optional<AudioObjectID> findVirtualSystemAudioDevice(AudioObjects& audio) {
    return findDevice(audio, true, [&](AudioObjectID device) {
        return audioDeviceHasChannels(audio, device, AudioScope::input) &&
               audioDeviceHasChannels(audio, device, AudioScope::output);
    });
}

std::optional<AudioObjectID> findPhysicalOutputDevice(AudioObjects& audio) {
    const auto withVolume = findDevice(audio, false, [&](AudioObjectID device) {
        return audioDeviceHasChannels(audio, device, AudioScope::output) &&
               audioDeviceSupportsOutputVolume(audio, device);
    });
    if (withVolume) return withVolume;
    return findDevice(audio, false,
                      [&](AudioObjectID device) { return audioDeviceHasChannels(audio, device, AudioScope::output); });
}

std::optional<std::string> restorePhysicalOutputIfNeeded(AudioObjects& audio) {
    const auto current = audio.defaultDevice(DefaultDeviceRole::output);
    if (!current || *current == unknownAudioObject) return std::nullopt;
    const auto currentName = audioDeviceName(audio, *current);
    if (!currentName) return std::nullopt;
    if (!isVirtualAudioDeviceName(*currentName) && audioDeviceSupportsOutputVolume(audio, *current)) {
        return std::nullopt;
    }

    const auto physical = findPhysicalOutputDevice(audio);
    if (!physical) return std::nullopt;
    // Read before the switch, so that a device whose name can't be reported is never made the
    // default.
    auto physicalName = audioDeviceName(audio, *physical);
    if (!physicalName) return std::nullopt;
    // Neither result matters: the name says what was asked for.
    audio.setDefaultDevice(DefaultDeviceRole::output, *physical);
    audio.setDefaultDevice(DefaultDeviceRole::systemOutput, *physical);
    return physicalName;
}

}  // namespace loudnest::capture
