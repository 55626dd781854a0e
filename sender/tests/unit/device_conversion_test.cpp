/*
 * Checks how device samples are scaled to floats and which of a device's native formats is picked,
 * using plain values and RtAudio's format bits, so no audio device is needed.
 */
#include "audio/device_conversion.hpp"
#include "audio/device_source.hpp"

#include <RtAudio.h>

#include <gtest/gtest.h>

namespace loudnest {
namespace {

TEST(DeviceConversionTest, SamplesBecomeFloats) {
    EXPECT_EQ(sample_to_f32(0.25f), 0.25f);
    EXPECT_EQ(sample_to_f32(-1.5f), -1.5f) << "no clamping";
    // 16-bit samples are divided by 32768, so the lowest becomes exactly -1 and the highest stays
    // just below 1. These results fit a float exactly, hence EXPECT_EQ.
    EXPECT_EQ(sample_to_f32(std::int16_t{-32768}), -1.0f);
    EXPECT_EQ(sample_to_f32(std::int16_t{0}), 0.0f);
    EXPECT_EQ(sample_to_f32(std::int16_t{16384}), 0.5f);
    EXPECT_EQ(sample_to_f32(std::int16_t{32767}), 32767.0f / 32768.0f);
}

// A refused device still gets a name for the message. With both 32-bit and 24-bit integers on
// offer, the name is I32.
TEST(DeviceConversionTest, ChoosesFloatThenSigned16AndNamesWhatItRefuses) {
    const struct {
        unsigned long native;
        std::optional<DeviceSampleFormat> format;
        std::string name;
    } cases[] = {
        {RTAUDIO_SINT16 | RTAUDIO_SINT24 | RTAUDIO_SINT32 | RTAUDIO_FLOAT32, DeviceSampleFormat::F32, "F32"},
        {RTAUDIO_SINT16 | RTAUDIO_SINT32, DeviceSampleFormat::I16, "I16"},
        {RTAUDIO_SINT32 | RTAUDIO_SINT24, std::nullopt, "I32"},
        {RTAUDIO_FLOAT64, std::nullopt, "F64"},
        {RTAUDIO_SINT8, std::nullopt, "I8"},
        {0, std::nullopt, "unknown"},
    };
    for (const auto& c : cases) {
        const ChosenFormat chosen = choose_sample_format(c.native);
        EXPECT_EQ(chosen.format, c.format) << c.native;
        EXPECT_EQ(chosen.name, c.name) << c.native;
    }
}

}  // namespace
}  // namespace loudnest
