/*
 * Chooses devices by name and capability, then changes the system defaults to match.
 * select_loopback_input looks for a virtual device, makes it the default input and moves playback
 * back to a real output where needed; select_monitor_input only reads the defaults. Both answer an
 * unselected LoopbackInput when they find nothing, so callers check `selected` before relying on
 * the name.
 */
#include "engine/device_policy.hpp"

#include <algorithm>

#include "engine/unicode_lowercase.hpp"

namespace loudnest::helper {

namespace {

// A failed listing becomes an empty one, so the searches simply find nothing.
std::vector<AudioDevice> listed(CaptureBackend& backend) {
    auto devices = backend.devices();
    return devices ? std::move(*devices) : std::vector<AudioDevice>{};
}

// The first named device, in order, that is virtual (or real) and passes `accept`.
template <typename Accept>
std::optional<AudioDevice> find_device(const std::vector<AudioDevice>& devices, bool virtual_wanted, Accept accept) {
    for (const AudioDevice& device : devices) {
        // Nameless devices are skipped in both searches, as they can be judged neither virtual nor
        // real; a device found here therefore has a name.
        if (!device.name || is_virtual_device_name(*device.name) != virtual_wanted) continue;
        if (accept(device)) return device;
    }
    return std::nullopt;
}

}  // namespace

bool is_virtual_device_name(std::string_view name) {
    // The keywords are lower case, so the name must be too: "BlackHole 2ch" becomes "blackhole
    // 2ch", which contains "blackhole".
    const std::string lowered = unicode_lowercase(name);
    return std::any_of(VIRTUAL_INPUT_KEYWORDS.begin(), VIRTUAL_INPUT_KEYWORDS.end(),
                       [&](std::string_view keyword) { return lowered.find(keyword) != std::string::npos; });
}

std::optional<AudioDevice> find_virtual_system_audio_device(const std::vector<AudioDevice>& devices) {
    return find_device(devices, true, [](const AudioDevice& d) { return d.has_inputs && d.has_outputs; });
}

std::optional<AudioDevice> find_physical_output_device(const std::vector<AudioDevice>& devices) {
    if (auto with_volume =
            find_device(devices, false, [](const AudioDevice& d) { return d.has_outputs && d.settable_volume; })) {
        return with_volume;
    }
    return find_device(devices, false, [](const AudioDevice& d) { return d.has_outputs; });
}

std::optional<std::string> restore_physical_output_if_needed(CaptureBackend& backend) {
    const auto current_id = backend.default_device(DeviceRole::Output);
    if (!current_id || !*current_id) return std::nullopt;
    const auto devices = listed(backend);
    const auto current =
        std::find_if(devices.begin(), devices.end(), [&](const AudioDevice& d) { return d.id == **current_id; });
    if (current == devices.end() || !current->name) return std::nullopt;
    // The output stays only if it is both real and has a settable volume; a real one without
    // volume control goes on to the search as well.
    if (!is_virtual_device_name(*current->name) && current->settable_volume) return std::nullopt;

    const auto physical = find_physical_output_device(devices);
    if (!physical) return std::nullopt;
    // Neither result matters: the name says what was asked for.
    (void)backend.set_default_device(DeviceRole::Output, physical->id);
    (void)backend.set_default_device(DeviceRole::SystemOutput, physical->id);
    return physical->name;
}

LoopbackInput select_monitor_input(CaptureBackend& backend) {
    LoopbackInput input;
    const auto devices = listed(backend);
    // Answers a pointer into `devices`, so that list must outlive its use; null when the role has
    // no device or its id is not listed.
    const auto device_in = [&](DeviceRole role) -> const AudioDevice* {
        const auto id = backend.default_device(role);
        if (!id || !*id) return nullptr;
        const auto found =
            std::find_if(devices.begin(), devices.end(), [&](const AudioDevice& d) { return d.id == **id; });
        return found == devices.end() ? nullptr : &*found;
    };
    const auto is_monitor = [](const AudioDevice* d) { return d != nullptr && d->has_inputs && d->has_outputs; };
    const AudioDevice* current = device_in(DeviceRole::Input);
    // The default input wins if it is a monitor; otherwise the default output is tested by the
    // same rule below.
    const AudioDevice* monitor = is_monitor(current) ? current : device_in(DeviceRole::Output);
    // A monitor without a unique ID is not selected, since a target without one would record the
    // default input instead.
    if (is_monitor(monitor) && monitor->name && monitor->unique_id) {
        input.name = *monitor->name;
        input.unique_id = monitor->unique_id;
        input.selected = true;
    } else if (current != nullptr && current->name) {
        input.name = *current->name;
    }
    return input;
}

LoopbackInput select_loopback_input(CaptureBackend& backend) {
    LoopbackInput input;
    const auto loopback = find_virtual_system_audio_device(listed(backend));
    if (!loopback) return input;
    // Without a unique ID the capture follows the default input, which this makes the device.
    (void)backend.set_default_device(DeviceRole::Input, loopback->id);
    input.name = *loopback->name;
    input.unique_id = loopback->unique_id;
    input.selected = true;
    // Runs after the input has been switched and lists the devices afresh.
    input.restored_output = restore_physical_output_if_needed(backend);
    return input;
}

}  // namespace loudnest::helper
