/*
 * Checks the device selection rules on device lists built in place and on StandinBackend. The
 * first tests pin the keywords and the name matching, the next two the searches through a plain
 * device list, and the rest the functions that read a backend's default devices and may change
 * them. Those tests write `defaults` directly, which is not recorded as a change, then compare the
 * returned values with `default_changes` or `defaults`. Table rows that need a backend build a
 * fresh one, so no change carries over to the next row.
 */
#include <gtest/gtest.h>

#include "backends/standin/standin_backend.hpp"
#include "engine/device_policy.hpp"

namespace loudnest::helper {
namespace {

TEST(VirtualInputKeywords, AreTheNineLowerCaseMarksInOrder) {
    ASSERT_EQ(VIRTUAL_INPUT_KEYWORDS.size(), 9u);
    EXPECT_EQ(VIRTUAL_INPUT_KEYWORDS[0], "blackhole");
    EXPECT_EQ(VIRTUAL_INPUT_KEYWORDS[7], "multi output");
    EXPECT_EQ(VIRTUAL_INPUT_KEYWORDS[8], "다중 출력");
    // Counts bytes, not characters: four Hangul syllables of three UTF-8 bytes each plus one space
    // make 13. The comparison above could still hold if both literals were compiled in another
    // encoding; this one would not.
    EXPECT_EQ(VIRTUAL_INPUT_KEYWORDS[8].size(), 13u);
}

// A keyword may stand anywhere in the name but has to match character for character: "VB-Cable
// Output" passes, while "VB Cable", with a space for the hyphen, does not. Full-width letters stay
// full-width when lower-cased, so that spelling of BLACKHOLE matches nothing.
TEST(IsVirtualDeviceName, MatchesKeywordsAfterUnicodeLowerCasingOnly) {
    const struct {
        const char* name;
        bool is_virtual;
    } cases[] = {
        {"BlackHole 2ch", true},
        {"BLACKHOLE 16ch", true},
        {"Black Hole", false},
        {"vb-cable", true},
        {"VB-Cable Output", true},
        {"VB Cable", false},
        {"Soundflower (2ch)", true},
        {"Loopback Audio", true},
        {"Background Music", true},
        {"Aggregate Device", true},
        {"Multi-Output Device", true},
        {"Multi Output Device", true},
        {"MacBook Pro Speakers", false},
        {"다중 출력 기기", true},
        {"다중출력 기기", false},
        // The Kelvin sign lower-cases to a plain k, only under Unicode rules.
        {"BLAC\u212AHOLE", true},
        {"ＢＬＡＣＫＨＯＬＥ", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_virtual_device_name(c.name), c.is_virtual) << c.name;
}

TEST(FindVirtualSystemAudioDevice, WantsANamedVirtualDeviceWithInputsAndOutputs) {
    // The first three devices each break one condition: no inputs, no name, and a name without a
    // keyword.
    auto outputs_only = StandinBackend::loopback("1", "Loopback Audio", "lb");
    outputs_only.has_inputs = false;
    auto unnamed = StandinBackend::loopback("2", "BlackHole 2ch", "bh2");
    unnamed.name.reset();
    std::vector<AudioDevice> devices = {outputs_only, unnamed, StandinBackend::loopback("3", "Studio Mic", "mic"),
                                        StandinBackend::loopback("4", "BlackHole 16ch", "bh16"),
                                        StandinBackend::loopback("5", "BlackHole 2ch", "bh2b")};
    // Devices 4 and 5 both qualify, so this also pins that the first in list order wins.
    EXPECT_EQ(find_virtual_system_audio_device(devices)->id, "4");
    // Keeps just the three devices that fail a condition.
    devices.resize(3);
    EXPECT_EQ(find_virtual_system_audio_device(devices), std::nullopt);
}

// Works on its own copy, so the device passed in keeps its volume control.
AudioDevice without_volume(AudioDevice device) {
    device.settable_volume = false;
    return device;
}

TEST(FindPhysicalOutputDevice, PrefersVolumeControlThenTakesAnyRealOutputAndSkipsUnnamedDevices) {
    auto unnamed = StandinBackend::speaker("1", "x");
    unnamed.name.reset();
    // Device 2 is real but has no volume control, and device 3 is ruled out by its name although
    // it is an output.
    std::vector<AudioDevice> devices = {unnamed, without_volume(StandinBackend::speaker("2", "HDMI")),
                                        StandinBackend::speaker("3", "Multi-Output Device"),
                                        StandinBackend::speaker("4", "Speakers")};
    // Device 4 wins over the earlier device 2 because the search for volume control goes through
    // the whole list first.
    EXPECT_EQ(find_physical_output_device(devices)->id, "4");
    devices.pop_back();
    // With device 4 gone, the second pass drops the volume condition and takes device 2; device 3
    // stays excluded.
    EXPECT_EQ(find_physical_output_device(devices)->id, "2");
}

// One row per situation at start: the devices, the default output, and what restoring does.
struct RestoreCase {
    const char* name;
    std::vector<AudioDevice> devices;
    // None: the defaults cannot be read; "": no default output.
    std::optional<std::string> default_output;
    // Name of the device switched to, as the function returns it; none when it leaves the output
    // alone.
    std::optional<std::string> restored;
    // ID expected in both output roles; none means that no default may be changed at all.
    std::optional<std::string> new_default;
};

TEST(RestorePhysicalOutputIfNeeded, SwitchesAVirtualOrUncontrollableDefaultToARealOutput) {
    const auto speakers = StandinBackend::speaker("10", "MacBook Pro Speakers");
    const auto blackhole = StandinBackend::loopback("20", "BlackHole 2ch", "bh");
    const auto multi_output = StandinBackend::speaker("30", "Multi-Output Device");
    const auto aggregate = StandinBackend::speaker("31", "Aggregate Device");
    const auto hdmi = without_volume(StandinBackend::speaker("40", "LG HDMI"));
    // Its name holds no keyword, yet it must not be chosen as an output: the "no real output at
    // all" row ends with none despite it.
    AudioDevice microphone{"60", "USB Microphone", "mic", true, false, false};
    auto unnamed = StandinBackend::speaker("99", "x");
    // Without a name the default cannot be told to be virtual, so the row with device 99 expects
    // it to stay.
    unnamed.name.reset();

    // In the "set again" row, device 40 is the default but lacks volume control, so a replacement
    // is sought. The first pass finds none, the second finds device 40 itself, and both roles are
    // set to it once more.
    const RestoreCase cases[] = {
        {"loopback default, speakers present", {blackhole, speakers}, "20", "MacBook Pro Speakers", "10"},
        {"multi-output default", {multi_output, speakers}, "30", "MacBook Pro Speakers", "10"},
        {"aggregate default", {aggregate, speakers}, "31", "MacBook Pro Speakers", "10"},
        {"real default without volume, another with", {hdmi, speakers}, "40", "MacBook Pro Speakers", "10"},
        {"the only real output has no volume: set again", {hdmi, blackhole}, "40", "LG HDMI", "40"},
        {"second pass takes a real output without volume", {blackhole, microphone, hdmi}, "20", "LG HDMI", "40"},
        {"no real output at all", {blackhole, multi_output, microphone}, "20", std::nullopt, std::nullopt},
        {"default already real with volume", {speakers, blackhole}, "10", std::nullopt, std::nullopt},
        {"no default output", {blackhole, speakers}, "", std::nullopt, std::nullopt},
        {"default output unreadable", {blackhole, speakers}, std::nullopt, std::nullopt, std::nullopt},
        {"default output has no name", {blackhole, speakers, unnamed}, "99", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        StandinBackend backend;
        backend.device_list = c.devices;
        if (!c.default_output) {
            backend.devices_readable = false;
        } else if (!c.default_output->empty()) {
            // An empty string skips this, leaving the role without an entry: readable devices, but
            // no default output.
            backend.defaults[DeviceRole::Output] = *c.default_output;
        }
        EXPECT_EQ(restore_physical_output_if_needed(backend), c.restored) << c.name;
        if (c.new_default) {
            // The whole list is compared, so exactly two changes are accepted, the ordinary output
            // before the system output.
            const std::vector<std::pair<DeviceRole, std::string>> both = {{DeviceRole::Output, *c.new_default},
                                                                          {DeviceRole::SystemOutput, *c.new_default}};
            EXPECT_EQ(backend.default_changes, both) << c.name;
        } else {
            EXPECT_TRUE(backend.default_changes.empty()) << c.name;
        }
    }
}

TEST(SelectLoopbackInput, MakesTheLoopbackTheDefaultInputWithItsUniqueIdWhenItHasOne) {
    StandinBackend backend;
    backend.device_list = {StandinBackend::speaker("1", "Speakers"),
                           StandinBackend::loopback("2", "BlackHole 2ch", "bh")};
    // Starts with the loopback as output too, so the selection also has to move the output back to
    // the speakers.
    backend.defaults[DeviceRole::Output] = "2";
    const LoopbackInput input = select_loopback_input(backend);
    EXPECT_TRUE(input.selected);
    EXPECT_EQ(input.name, "BlackHole 2ch");
    EXPECT_EQ(input.unique_id, "bh");
    EXPECT_EQ(input.restored_output, "Speakers");
    EXPECT_EQ(backend.defaults[DeviceRole::Input], "2");

    // Without a unique ID the capture follows the default input, which is now the loopback.
    backend.device_list[1].unique_id.reset();
    EXPECT_EQ(select_loopback_input(backend).unique_id, std::nullopt);
    EXPECT_EQ(backend.defaults[DeviceRole::Input], "2");

    // Removes the loopback, while the default input still holds "2", an ID that no listed device
    // has now; hence the fallback name below.
    backend.device_list.pop_back();
    const LoopbackInput none = select_loopback_input(backend);
    EXPECT_FALSE(none.selected);
    EXPECT_EQ(none.name, "Unknown Input");
}

TEST(SelectMonitorInput, TakesTheDefaultInputWhenAMonitorElseTheDefaultOutputsAndChangesNoDefault) {
    const AudioDevice mic{"source:mic", "Mic", "mic", true, false, false};
    // Built as loopbacks because such devices have inputs as well as outputs, which is what makes
    // a sink count as having a monitor here.
    const AudioDevice speakers = StandinBackend::loopback("sink:speakers", "Speakers", "speakers");
    const AudioDevice headset = StandinBackend::loopback("sink:headset", "Headset", "headset");
    // An output without inputs, so there is nothing to capture from it.
    const AudioDevice no_monitor = StandinBackend::speaker("sink:plain", "Plain Output");
    const struct {
        const char* label;
        std::optional<std::string> input;
        std::optional<std::string> output;
        bool selected;
        std::string name;
        // Set just when a monitor is selected. In the "output without a monitor" row the name
        // falls back to the default input, "Mic", but no ID is given.
        std::optional<std::string> unique_id;
    } cases[] = {
        {"input is a monitor", "sink:headset", "sink:speakers", true, "Headset", "headset"},
        {"input is a mic", "source:mic", "sink:speakers", true, "Speakers", "speakers"},
        {"no default input", std::nullopt, "sink:speakers", true, "Speakers", "speakers"},
        {"output without a monitor", "source:mic", "sink:plain", false, "Mic", std::nullopt},
        {"no defaults", std::nullopt, std::nullopt, false, "Unknown Input", std::nullopt},
    };
    for (const auto& c : cases) {
        StandinBackend backend;
        backend.device_list = {mic, speakers, headset, no_monitor};
        // A missing value leaves the role without an entry, which stands for no default device.
        if (c.input) backend.defaults[DeviceRole::Input] = *c.input;
        if (c.output) backend.defaults[DeviceRole::Output] = *c.output;
        const LoopbackInput input = select_monitor_input(backend);
        EXPECT_EQ(input.selected, c.selected) << c.label;
        EXPECT_EQ(input.name, c.name) << c.label;
        EXPECT_EQ(input.unique_id, c.unique_id) << c.label;
        // Unlike the loopback selection, this one must leave the user's devices as they are, even
        // when it takes the output's monitor.
        EXPECT_TRUE(backend.default_changes.empty()) << c.label;
    }
}

}  // namespace
}  // namespace loudnest::helper
