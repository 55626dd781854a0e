/*
 * Checks the last step before samples leave as bytes: sanitizedInterleavedFloatPCM limits them to
 * ±0.95, turns NaN and infinities into zero and leaves the rest alone. The tests go through
 * floatBytes and floatsOf to move between samples and bytes, and cover incomplete samples and
 * unaligned input as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "pcm_sanitize.h"
#include "pcm_test_support.h"

namespace loudnest::capture {
namespace {

using testing::bitsOf;
using testing::floatBytes;
using testing::floatsOf;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

struct SampleCase {
    float in;
    float out;
};

// Infinity becomes 0 and not the limit, while the largest finite float is clamped to 0.95. The
// float just above 0.95 is clamped too, and the subnormal 1e-42 must survive without being flushed
// to zero.
TEST(SanitizedInterleavedFloatPCM, MapsEverySampleIntoTheSafeRangeKeepingInRangeBitsExactly) {
    const SampleCase cases[] = {
        {1.5f, 0.95f},           {-7.0f, -0.95f},       {nan, 0.0f},
        {-nan, 0.0f},            {inf, 0.0f},           {-inf, 0.0f},
        {0.25f, 0.25f},          {-0.0f, -0.0f},        {0.0f, 0.0f},
        {0.95f, 0.95f},          {-0.95f, -0.95f},      {std::nextafter(0.95f, 1.0f), 0.95f},
        {1e-42f, 1e-42f},        {std::numeric_limits<float>::max(), 0.95f},
    };
    std::vector<float> in;
    for (const auto& c : cases) in.push_back(c.in);
    // Both entry points, the copying one and the one that works in place.
    const auto copied = floatsOf(sanitizedInterleavedFloatPCM(std::span<const std::uint8_t>(floatBytes(in))));
    // The temporary vector selects the overload that may reuse its argument's storage.
    const auto inPlace = floatsOf(sanitizedInterleavedFloatPCM(floatBytes(in)));
    ASSERT_EQ(copied.size(), std::size(cases));
    ASSERT_EQ(inPlace.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Bits are compared because -0.0f == 0.0f would hide a lost sign.
        EXPECT_EQ(bitsOf(copied[i]), bitsOf(cases[i].out)) << "sample " << i << " in " << cases[i].in;
        EXPECT_EQ(bitsOf(inPlace[i]), bitsOf(cases[i].out)) << "sample " << i << " in " << cases[i].in;
    }
    // Pins the limit to the exact float nearest 0.95.
    EXPECT_EQ(bitsOf(0.95f), bitsOf(0.949999988079071f));
}

TEST(SanitizedInterleavedFloatPCM, DropsTrailingBytesOfAPartialSample) {
    // Sizes round down to a multiple of 4: 10 bytes hold two whole samples, so 8 come out, and 3
    // bytes give none.
    const struct {
        std::size_t inBytes;
        std::size_t outBytes;
    } cases[] = {{0, 0}, {3, 0}, {4, 4}, {10, 8}, {15, 12}, {16, 16}};
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> in(c.inBytes, 0x3e);
        EXPECT_EQ(sanitizedInterleavedFloatPCM(std::span<const std::uint8_t>(in)).size(), c.outBytes) << c.inBytes;
        // Copies the input into a temporary, so the in-place overload is checked against the same
        // sizes.
        EXPECT_EQ(sanitizedInterleavedFloatPCM(std::vector<std::uint8_t>(in)).size(), c.outBytes) << c.inBytes;
    }
}

TEST(SanitizedInterleavedFloatPCM, ReadsSamplesAtAnyAlignment) {
    const auto samples = floatBytes({0.5f, 2.0f, nan});
    // One padding byte in front puts the first sample at an odd offset, where reading through a
    // float pointer would be undefined behaviour.
    std::vector<std::uint8_t> shifted(1 + samples.size(), 0xff);
    std::memcpy(shifted.data() + 1, samples.data(), samples.size());
    const auto out = floatsOf(sanitizedInterleavedFloatPCM(std::span<const std::uint8_t>(shifted).subspan(1)));
    // Plain equality works here because the NaN has already become 0.
    EXPECT_EQ(out, (std::vector<float>{0.5f, 0.95f, 0.0f}));
}

}  // namespace
}  // namespace loudnest::capture
