/*
 * Checks the two steps audio passes on its way out: sanitize_samples turns each float into a
 * bounded, finite one, and FrameWriter sends the sanitized whole frames of a buffer to its output.
 * RecordingOutput keeps each write apart, so the tests can tell one write from several and look at
 * the bytes of each.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/frame_writer.hpp"
#include "engine/pcm_sanitize.hpp"
#include "recording_process.hpp"

namespace loudnest::helper {
namespace {

constexpr float NAN_SAMPLE = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Comparing bit patterns tells -0.0f from 0.0f, which == treats as equal, and would also catch a
// NaN.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

std::vector<float> floats_of(const std::vector<std::uint8_t>& bytes) {
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

TEST(SanitizeSamples, MapsEverySampleIntoTheSafeRangeKeepingInRangeBitsExactly) {
    const struct {
        float in;
        float out;
    } cases[] = {
        {1.5f, 0.95f},      {-7.0f, -0.95f},
        {NAN_SAMPLE, 0.0f}, {-NAN_SAMPLE, 0.0f},
        {INF, 0.0f},        {-INF, 0.0f},
        {0.25f, 0.25f},     {-0.0f, -0.0f},
        {0.0f, 0.0f},       {0.95f, 0.95f},
        {-0.95f, -0.95f},   {std::nextafter(0.95f, 1.0f), 0.95f},
        {1e-42f, 1e-42f},   {std::numeric_limits<float>::max(), 0.95f},
    };
    std::vector<float> in;
    for (const auto& c : cases) in.push_back(c.in);
    std::vector<float> copied(in.size());
    // The copying call must come first, since the in-place one overwrites the inputs that the copy
    // reads.
    sanitize_samples(in.data(), copied.data(), in.size());
    // In place, as well.
    sanitize_samples(in.data(), in.data(), in.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(bits(copied[i]), bits(cases[i].out)) << "sample " << i << " in " << cases[i].in;
        EXPECT_EQ(bits(in[i]), bits(cases[i].out)) << "sample " << i << " in " << cases[i].in;
    }
    // Pins the limit to one exact float: 0.95 has no exact binary form, and the nearest float is
    // slightly below it.
    EXPECT_EQ(bits(0.95f), bits(0.949999988079071f));
}

TEST(FrameWriter, WritesTheWholeFramesOfEachBufferSanitizedInOneWrite) {
    const struct {
        std::size_t samples;
        std::size_t written;
    } cases[] = {{0, 0}, {1, 0}, {2, 8}, {5, 16}, {9600, 38400}};
    // A frame is two samples of four bytes, and an incomplete last frame is dropped: 5 samples
    // hold 2 whole frames, so 2 * 8 = 16 bytes.
    for (const auto& c : cases) {
        testing::RecordingOutput output;
        FrameWriter writer(output);
        EXPECT_EQ(writer.write(std::vector<float>(c.samples, 2.0f)), c.written) << c.samples;
        const auto writes = output.writes();
        if (c.written == 0) {
            EXPECT_TRUE(writes.empty()) << c.samples;
            continue;
        }
        ASSERT_EQ(writes.size(), 1u) << c.samples;
        EXPECT_EQ(writes[0].size(), c.written) << c.samples;
        EXPECT_EQ(floats_of(writes[0]).back(), 0.95f) << c.samples;
    }
}

TEST(FrameWriter, ABufferSmallerThanTheLastIsNotPaddedWithTheLastOnesSamples) {
    testing::RecordingOutput output;
    FrameWriter writer(output);
    writer.write(std::vector<float>(8, 0.5f));
    // The second buffer is shorter, so samples left from the first would show up as extra values
    // of 0.5.
    writer.write(std::vector<float>{0.1f, 0.2f});
    EXPECT_EQ(floats_of(output.writes().at(1)), (std::vector<float>{0.1f, 0.2f}));
}

}  // namespace
}  // namespace loudnest::helper
