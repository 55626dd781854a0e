/*
 * Checks how captured audio chunks turn into the counters and levels of the shared statistics
 * record. Tests write through `record_frame` and `update_stats` and read back through
 * `audio_stats_snapshot`, so they see what a reader of the record would see. Frames and bytes add
 * up over chunks, while peak and RMS describe the latest chunk. A writer that throws inside
 * `update_stats` poisons the record for good.
 */
#include "audio/stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace loudnest {
namespace {

// Copies the floats in the machine's byte order. `extra` adds filler bytes after them, which stand
// for an incomplete last sample.
std::vector<std::uint8_t> bytes_of(const std::vector<float>& samples, std::size_t extra = 0) {
    std::vector<std::uint8_t> bytes(samples.size() * 4 + extra, 0xAB);
    std::memcpy(bytes.data(), samples.data(), samples.size() * 4);
    return bytes;
}

TEST(StatsTest, RecordFrameArithmetic) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> chunk;
        std::uint64_t bytes;
        float peak;
        float rms;  // NaN: expect NaN
    };
    // Trailing bytes count towards `bytes` but not towards the levels: 4 + 3 gives 7 bytes and one
    // sample. For -2 and 0 the RMS is sqrt((4 + 0) / 2) = sqrt(2), above full scale and kept so. A
    // NaN sample is skipped for the peak but spreads into the RMS.
    const std::vector<Case> cases = {
        {"empty", {}, 0, 0.0f, 0.0f},
        {"7 bytes measure one sample", bytes_of({-0.25f}, 3), 7, 0.25f, 0.25f},
        {"plus and minus a half", bytes_of({0.5f, -0.5f, 0.5f, -0.5f}), 16, 0.5f, 0.5f},
        {"no clamping", bytes_of({-2.0f, 0.0f}), 8, 2.0f, std::sqrt(2.0f)},
        {"NaN is never the peak", bytes_of({0.1f, nan, -0.3f}), 12, 0.3f, nan},
    };
    for (const auto& c : cases) {
        SharedStats stats;
        record_frame(stats, c.chunk);
        const AudioSourceStats s = audio_stats_snapshot(stats);
        EXPECT_EQ(s.frames, 1u) << c.name;
        EXPECT_EQ(s.bytes, c.bytes) << c.name;
        EXPECT_FLOAT_EQ(s.peak_level, c.peak) << c.name;
        // NaN compares unequal to itself, so an equality check could not pass here.
        if (std::isnan(c.rms)) {
            EXPECT_TRUE(std::isnan(s.rms_level)) << c.name;
        } else {
            EXPECT_FLOAT_EQ(s.rms_level, c.rms) << c.name;
        }
    }
}

TEST(StatsTest, SamplesNeedNoAlignment) {
    std::vector<std::uint8_t> storage(1 + 8);
    const float samples[2] = {0.75f, -0.125f};
    // One byte past the start of the allocation is never a float boundary, so the samples must be
    // read by copying, not through a float pointer.
    std::memcpy(storage.data() + 1, samples, 8);
    const Levels levels = measure_levels(std::span(storage).subspan(1));
    EXPECT_EQ(levels.peak, 0.75f);
}

TEST(StatsTest, CountersGrowAndLevelsDescribeTheLastChunk) {
    SharedStats stats;
    record_frame(stats, bytes_of({0.9f, 0.9f}));
    record_frame(stats, bytes_of({0.1f}));
    const AudioSourceStats s = audio_stats_snapshot(stats);
    EXPECT_EQ(s.frames, 2u);
    // Two samples and then one: 8 + 4 bytes. The peak falls back from 0.9 to 0.1.
    EXPECT_EQ(s.bytes, 12u);
    EXPECT_FLOAT_EQ(s.peak_level, 0.1f);
}

TEST(StatsTest, AppendErrorJoinsWithSemicolon) {
    AudioSourceStats s;
    append_error(s, "capture stdout stopped: early eof");
    append_error(s, "capture process exited: exit status: 1");
    EXPECT_EQ(s.last_error, "capture stdout stopped: early eof; capture process exited: exit status: 1");
}

TEST(StatsTest, StartState) {
    SharedStats stats;
    const AudioSourceStats s = audio_stats_snapshot(stats);
    EXPECT_EQ(s.source, "starting");
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.frames, 0u);
    EXPECT_FALSE(s.last_error);
}

TEST(StatsTest, PoisonedRecordIsFrozenAndReadAsUnavailable) {
    SharedStats stats;
    update_stats(stats, [](AudioSourceStats& s) {
        s.source = "mock tone";
        s.running = true;
    });
    // The exception must reach the caller, and the half-made change (`frames` = 99) must not
    // become visible.
    EXPECT_THROW(update_stats(stats,
                              [](AudioSourceStats& s) {
                                  s.frames = 99;
                                  throw std::runtime_error("writer failed");
                              }),
                 std::runtime_error);

    // Writes after the poisoning are dropped without an exception, so a capture that goes on
    // recording is not disturbed.
    record_frame(stats, bytes_of({0.5f}));
    update_stats(stats, [](AudioSourceStats& s) { s.last_error = "ignored"; });

    const AudioSourceStats s = audio_stats_snapshot(stats);
    EXPECT_EQ(s.source, "stats unavailable");
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.frames, 0u);
    EXPECT_EQ(s.bytes, 0u);
    EXPECT_EQ(s.peak_level, 0.0f);
    EXPECT_FALSE(s.last_error);
}

}  // namespace
}  // namespace loudnest
