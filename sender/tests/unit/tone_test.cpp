/*
 * Checks the sine generator down to the float: its phase step, equal left and right samples,
 * levels, and a phase that carries over from one chunk to the next and stays within one turn.
 */
#include "audio/tone.hpp"

#include "audio/stats.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace loudnest {
namespace {

// `index` counts interleaved samples, not frames: frame 3 has its two channels at 6 and 7.
float sample_at(const AudioChunk& chunk, std::size_t index) {
    float value;
    std::memcpy(&value, chunk.data() + index * 4, 4);
    return value;
}

TEST(ToneTest, IncrementIsTheFloat32Value) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(ToneGenerator::increment()), 0x3D6BE9A5u);
}

TEST(ToneTest, ChunksStartAtZeroCarryThePhaseAndStayQuiet) {
    ToneGenerator tone;
    const AudioChunk first = tone.next_chunk(MOCK_TONE_AMPLITUDE);
    ASSERT_EQ(first.size(), CHUNK_BYTES);
    EXPECT_EQ(sample_at(first, 0), 0.0f);
    EXPECT_EQ(sample_at(first, 1), 0.0f);
    for (std::size_t frame = 0; frame < CHUNK_FRAMES; ++frame) {
        ASSERT_EQ(sample_at(first, 2 * frame), sample_at(first, 2 * frame + 1)) << frame;
    }
    const Levels levels = measure_levels(first);
    EXPECT_LE(levels.peak, 0.12f);
    // A sine that peaks at 0.12 has an RMS of 0.12 / sqrt(2), about 0.085.
    EXPECT_NEAR(levels.rms, 0.085f, 0.001f);

    // The next chunk continues the sine: its first sample is the value one step on.
    float phase = 0.0f;
    // Stepped sample by sample because float rounding adds up; a single multiplication could miss
    // the exact comparison below.
    for (std::size_t i = 0; i < CHUNK_FRAMES; ++i) phase = std::fmod(phase + ToneGenerator::increment(), TWO_PI_F32);
    const AudioChunk second = tone.next_chunk(MOCK_TONE_AMPLITUDE);
    EXPECT_EQ(sample_at(second, 0), std::sin(phase) * MOCK_TONE_AMPLITUDE);
}

TEST(ToneTest, PhaseStaysBelowTwoPi) {
    ToneGenerator tone;
    // Many chunks in a row give the phase time to wrap often and rounding errors time to build up.
    for (int i = 0; i < 2000; ++i) {
        const AudioChunk chunk = tone.next_chunk(TEST_TONE_AMPLITUDE);
        ASSERT_GE(tone.phase(), 0.0f);
        ASSERT_LT(tone.phase(), TWO_PI_F32);
        ASSERT_LE(measure_levels(chunk).peak, 0.18f);
    }
}

}  // namespace
}  // namespace loudnest
