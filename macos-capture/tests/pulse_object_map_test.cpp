/*
 * Checks that PulseObjectMap gives devices numeric IDs that stay the same between lookups and lead
 * back to the device. A device is identified by its kind together with its name.
 */
#include <gtest/gtest.h>

#include "platform/pulse/pulse_object_map.h"

namespace loudnest::capture::pulse {
namespace {

using Kind = PulseObjectMap::Kind;

TEST(PulseObjectMap, GivesEachDeviceOneStableNonZeroID) {
    PulseObjectMap map;
    // The server numbers sinks and sources apart, both from 0; names are what stays.
    const AudioObjectID speakers = map.idFor({Kind::sink, "speakers"});
    const AudioObjectID microphone = map.idFor({Kind::source, "microphone"});
    // Shares its name with the sink above, so a map keyed by name alone would return the sink's
    // ID.
    const AudioObjectID sameNameSource = map.idFor({Kind::source, "speakers"});

    EXPECT_NE(speakers, unknownAudioObject);
    EXPECT_NE(microphone, unknownAudioObject);
    EXPECT_NE(speakers, microphone);
    EXPECT_NE(speakers, sameNameSource);
    // Asking again must find the existing entry and not number the device anew.
    EXPECT_EQ(map.idFor({Kind::sink, "speakers"}), speakers);
    EXPECT_EQ(map.idFor({Kind::source, "microphone"}), microphone);

    EXPECT_EQ(map.deviceFor(speakers), (PulseObjectMap::Device{Kind::sink, "speakers"}));
    EXPECT_EQ(map.deviceFor(sameNameSource), (PulseObjectMap::Device{Kind::source, "speakers"}));
    EXPECT_EQ(map.deviceFor(unknownAudioObject), std::nullopt);
    // Stands for an ID the map has not handed out: the answer is nullopt, not a made-up device.
    EXPECT_EQ(map.deviceFor(99), std::nullopt);
}

}  // namespace
}  // namespace loudnest::capture::pulse
