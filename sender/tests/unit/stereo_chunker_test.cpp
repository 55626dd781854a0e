#include "audio/stereo_chunker.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace loudnest {
namespace {

std::vector<float> samples_of(const AudioChunk& chunk) {
    std::vector<float> samples(chunk.size() / sizeof(float));
    std::memcpy(samples.data(), chunk.data(), chunk.size());
    return samples;
}

// Pushes `blocks` (each a whole number of frames) and returns the chunks they made.
template <class Sample>
std::vector<AudioChunk> chunks_from(StereoChunker& chunker, const std::vector<std::vector<Sample>>& blocks,
                                    unsigned channels) {
    std::vector<AudioChunk> chunks;
    for (const auto& block : blocks) {
        chunker.push(block.data(), block.size() / channels, channels, [&](AudioChunk chunk) { chunks.push_back(std::move(chunk)); });
    }
    return chunks;
}

TEST(StereoChunkerTest, MonoIsDuplicatedAndExtraChannelsAreDropped) {
    StereoChunker mono;
    std::vector<std::int16_t> mono_block(CHUNK_FRAMES);
    for (std::size_t i = 0; i < mono_block.size(); ++i) mono_block[i] = static_cast<std::int16_t>(i * 30 - 16000);
    const auto mono_chunks = chunks_from<std::int16_t>(mono, {mono_block}, 1);
    ASSERT_EQ(mono_chunks.size(), 1u);
    const auto mono_samples = samples_of(mono_chunks[0]);
    for (std::size_t i = 0; i < CHUNK_FRAMES; ++i) {
        ASSERT_EQ(mono_samples[2 * i], sample_to_f32(mono_block[i])) << i;
        ASSERT_EQ(mono_samples[2 * i + 1], sample_to_f32(mono_block[i])) << i;
    }

    StereoChunker quad;
    std::vector<float> quad_block;
    for (std::size_t i = 0; i < CHUNK_FRAMES; ++i) {
        const float base = static_cast<float>(i);
        quad_block.insert(quad_block.end(), {base, -base, 1000.0f + base, 2000.0f + base});
    }
    const auto quad_chunks = chunks_from<float>(quad, {quad_block}, 4);
    ASSERT_EQ(quad_chunks.size(), 1u);
    const auto quad_samples = samples_of(quad_chunks[0]);
    for (std::size_t i = 0; i < CHUNK_FRAMES; ++i) {
        ASSERT_EQ(quad_samples[2 * i], static_cast<float>(i));
        ASSERT_EQ(quad_samples[2 * i + 1], -static_cast<float>(i));
    }
}

TEST(StereoChunkerTest, UnsignedSamplesAreCentredOnSilence) {
    StereoChunker chunker;
    std::vector<std::uint16_t> block(CHUNK_FRAMES * 2, 32768);
    block[0] = 0;
    block[1] = 65535;
    const auto chunks = chunks_from<std::uint16_t>(chunker, {block}, 2);
    ASSERT_EQ(chunks.size(), 1u);
    const auto samples = samples_of(chunks[0]);
    EXPECT_EQ(samples[0], -1.0f);
    EXPECT_EQ(samples[1], 32767.0f / 32768.0f);
    EXPECT_EQ(samples[2], 0.0f);
}

TEST(StereoChunkerTest, BlocksOf512FramesGiveAChunkOnTheSecondAndKeepTheRest) {
    StereoChunker chunker;
    const std::vector<float> block(512 * 2, 0.25f);
    EXPECT_TRUE(chunks_from<float>(chunker, {block}, 2).empty());
    EXPECT_EQ(chunker.pending_bytes(), 4096u);
    const auto chunks = chunks_from<float>(chunker, {block}, 2);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].size(), CHUNK_BYTES);
    EXPECT_EQ(chunker.pending_bytes(), 512u);
}

TEST(StereoChunkerTest, SameChunksWhateverTheBlockSize) {
    // Three chunks and a bit of stereo samples, each one distinct.
    const std::size_t frames = CHUNK_FRAMES * 3 + 17;
    std::vector<float> stream(frames * 2);
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<float>(i) * 0.001f - 3.0f;

    StereoChunker whole;
    const auto expected = chunks_from<float>(whole, {stream}, 2);
    ASSERT_EQ(expected.size(), 3u);
    for (std::size_t block_frames : {1ul, 7ul, 480ul, 512ul, 959ul, 960ul, 961ul, 4096ul}) {
        std::vector<std::vector<float>> blocks;
        for (std::size_t at = 0; at < frames; at += block_frames) {
            const std::size_t n = std::min(block_frames, frames - at);
            blocks.emplace_back(stream.begin() + at * 2, stream.begin() + (at + n) * 2);
        }
        StereoChunker chunker;
        EXPECT_EQ(chunks_from<float>(chunker, blocks, 2), expected) << "blocks of " << block_frames << " frames";
        EXPECT_EQ(chunker.pending_bytes(), 17u * 8) << "blocks of " << block_frames << " frames";
    }
}

}  // namespace
}  // namespace loudnest
