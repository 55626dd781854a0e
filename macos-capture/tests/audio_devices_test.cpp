#include <gtest/gtest.h>

#include "audio_devices.h"
#include "platform/standin/standin_audio_objects.h"

namespace loudnest::capture {
namespace {

using standin::StandinAudioDevice;
using standin::StandinAudioObjects;

TEST(VirtualInputKeywords, AreTheNineLowerCaseMarksInOrder) {
    ASSERT_EQ(virtualInputKeywords.size(), 9u);
    EXPECT_EQ(virtualInputKeywords[0], "blackhole");
    EXPECT_EQ(virtualInputKeywords[7], "multi output");
    EXPECT_EQ(virtualInputKeywords[8], "다중 출력");
    // Four Hangul syllables of 3 bytes each in UTF-8 plus one space make 13, which pins the
    // composed spelling.
    EXPECT_EQ(virtualInputKeywords[8].size(), 13u);
}

TEST(IsVirtualAudioDeviceName, MatchesKeywordsAfterUnicodeLowerCasingOnly) {
    // Near misses sit beside the hits: a hyphen is not a space, so VB Cable fails, and full-width
    // letters lower-case to full-width ones, which match no keyword.
    const struct {
        const char* name;
        bool isVirtual;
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
    for (const auto& c : cases) EXPECT_EQ(isVirtualAudioDeviceName(c.name), c.isVirtual) << c.name;
}

TEST(AudioDeviceQueries, ReadChannelsAndVolumeTheWayTheSearchesNeed) {
    StandinAudioObjects audio;
    StandinAudioDevice device;
    device.id = 5;
    // Two entries without a channel count as no input, while {0, 2} is enough for output: the
    // numbers decide, not the number of entries.
    device.inputChannels = std::vector<std::uint32_t>{0, 0};
    device.outputChannels = std::vector<std::uint32_t>{0, 2};
    device.outputVolume[0] = {true, false};
    // The settable flag must not count here, because the element itself is absent.
    device.outputVolume[1] = {false, true};
    device.outputVolume[2] = {true, std::nullopt};
    audio.devices = {device};

    EXPECT_FALSE(audioDeviceHasChannels(audio, 5, AudioScope::input));
    EXPECT_TRUE(audioDeviceHasChannels(audio, 5, AudioScope::output));
    EXPECT_FALSE(audioDeviceHasChannels(audio, 6, AudioScope::output));
    // Settable nowhere: 0 says no, 1 is absent, 2 cannot answer.
    EXPECT_FALSE(audioDeviceSupportsOutputVolume(audio, 5));
    audio.devices[0].outputVolume[2] = {true, true};
    EXPECT_TRUE(audioDeviceSupportsOutputVolume(audio, 5));
    audio.devices[0].outputVolume.erase(2);
    audio.devices[0].outputVolume[3] = {true, true};
    EXPECT_FALSE(audioDeviceSupportsOutputVolume(audio, 5)) << "only elements 0, 1 and 2 count";
}

TEST(FindVirtualSystemAudioDevice, WantsAVirtualNameWithInputsAndOutputs) {
    StandinAudioObjects audio;
    auto outputsOnly = StandinAudioObjects::loopback(1, "Loopback Audio", "lb");
    outputsOnly.inputChannels = std::vector<std::uint32_t>{};
    auto unnamed = StandinAudioObjects::loopback(2, "BlackHole 2ch", "bh2");
    unnamed.name.reset();
    // The first three each miss one condition: inputs, a name, a keyword. Both 4 and 5 fit, and
    // the earlier one must win.
    audio.devices = {outputsOnly, unnamed, StandinAudioObjects::loopback(3, "Studio Mic", "mic"),
                     StandinAudioObjects::loopback(4, "BlackHole 16ch", "bh16"),
                     StandinAudioObjects::loopback(5, "BlackHole 2ch", "bh2b")};
    EXPECT_EQ(findVirtualSystemAudioDevice(audio), 4u);

    audio.devices.resize(3);
    EXPECT_EQ(findVirtualSystemAudioDevice(audio), std::nullopt);
    audio.deviceListReadable = false;
    EXPECT_EQ(findVirtualSystemAudioDevice(audio), std::nullopt);
}

// One row per situation at start: the devices, the default output, and what restoring does.
struct RestoreCase {
    const char* name;
    std::vector<StandinAudioDevice> devices;
    // None makes the defaults unreadable; 0 is a successful read that names no device.
    std::optional<AudioObjectID> defaultOutput;
    std::optional<std::string> restored;
    // Set in both output roles; none means that no default may be written at all.
    std::optional<AudioObjectID> newDefault;
};

StandinAudioDevice withoutVolume(StandinAudioDevice device) {
    device.outputVolume.clear();
    return device;
}

StandinAudioDevice volumeOnlyOnChannel(StandinAudioDevice device, std::uint32_t element) {
    device.outputVolume.clear();
    // A default-made entry counts as present and settable, which lets the headphones (50) win over
    // the earlier HDMI device (40).
    device.outputVolume[element] = {};
    return device;
}

TEST(RestorePhysicalOutputIfNeeded, SwitchesAVirtualOrUncontrollableDefaultToARealOutput) {
    const auto speakers = StandinAudioObjects::speaker(10, "MacBook Pro Speakers");
    const auto blackhole = StandinAudioObjects::loopback(20, "BlackHole 2ch", "bh");
    // Built as an ordinary speaker, so the name alone makes it virtual.
    const auto multiOutput = StandinAudioObjects::speaker(30, "Multi-Output Device");
    const auto aggregate = StandinAudioObjects::speaker(31, "Aggregate Device");
    const auto hdmi = withoutVolume(StandinAudioObjects::speaker(40, "LG HDMI"));
    const auto headphones = volumeOnlyOnChannel(StandinAudioObjects::speaker(50, "USB Headphones"), 2);
    auto microphone = StandinAudioObjects::speaker(60, "USB Microphone");
    // Without outputs it is no candidate even in the second pass, which no longer asks for volume
    // control.
    microphone.outputChannels = std::vector<std::uint32_t>{};
    microphone.inputChannels = std::vector<std::uint32_t>{1};

    // In the row with default 40 and no better output, the second pass finds 40 itself, and both
    // roles are written again. Default 99 is in no list, so it has no name and nothing changes.
    const RestoreCase cases[] = {
        {"loopback default, speakers present", {blackhole, speakers}, 20, "MacBook Pro Speakers", 10},
        {"multi-output default", {multiOutput, speakers}, 30, "MacBook Pro Speakers", 10},
        {"aggregate default", {aggregate, speakers}, 31, "MacBook Pro Speakers", 10},
        {"real default without volume, another with", {hdmi, speakers}, 40, "MacBook Pro Speakers", 10},
        {"volume on channel 2 counts", {blackhole, hdmi, headphones}, 20, "USB Headphones", 50},
        {"the only real output has no volume: set again", {hdmi, blackhole}, 40, "LG HDMI", 40},
        {"second pass takes a real output without volume", {blackhole, microphone, hdmi}, 20, "LG HDMI", 40},
        {"no real output at all", {blackhole, multiOutput, microphone}, 20, std::nullopt, std::nullopt},
        {"default already real with volume", {speakers, blackhole}, 10, std::nullopt, std::nullopt},
        {"no default output", {blackhole, speakers}, 0, std::nullopt, std::nullopt},
        {"default output unreadable", {blackhole, speakers}, std::nullopt, std::nullopt, std::nullopt},
        {"default output has no name", {blackhole, speakers}, 99, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        StandinAudioObjects audio;
        audio.devices = c.devices;
        if (c.defaultOutput) {
            audio.defaults[DefaultDeviceRole::output] = *c.defaultOutput;
        } else {
            audio.defaultsReadable = false;
        }
        EXPECT_EQ(restorePhysicalOutputIfNeeded(audio), c.restored) << c.name;
        if (c.newDefault) {
            // The whole record is compared, so the order counts too: output first, then system
            // output, and nothing after them.
            const std::vector<std::pair<DefaultDeviceRole, AudioObjectID>> both = {
                {DefaultDeviceRole::output, *c.newDefault}, {DefaultDeviceRole::systemOutput, *c.newDefault}};
            EXPECT_EQ(audio.defaultChanges, both) << c.name;
        } else {
            EXPECT_TRUE(audio.defaultChanges.empty()) << c.name;
        }
    }
}

TEST(FindPhysicalOutputDevice, PrefersVolumeControlThenTakesAnyRealOutputAndSkipsUnnamedDevices) {
    StandinAudioObjects audio;
    auto unnamed = StandinAudioObjects::speaker(1, "x");
    unnamed.name.reset();
    audio.devices = {unnamed, withoutVolume(StandinAudioObjects::speaker(2, "HDMI")),
                     StandinAudioObjects::speaker(3, "Multi-Output Device"), StandinAudioObjects::speaker(4, "Speakers")};
    EXPECT_EQ(findPhysicalOutputDevice(audio), 4u);
    // With 4 gone, no real output has volume control, so the second pass takes 2; 1 stays out for
    // want of a name and 3 for its keyword.
    audio.devices.pop_back();
    EXPECT_EQ(findPhysicalOutputDevice(audio), 2u);
}

}  // namespace
}  // namespace loudnest::capture
