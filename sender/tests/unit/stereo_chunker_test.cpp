/*
 * Pushes stereo floats in blocks of many sizes and checks that the chunker cuts the same
 * fixed-size chunks from them. Samples that do not fill a chunk wait inside the chunker for the
 * next push, so a stream has to go through one instance.
 */
#include "audio/stereo_chunker.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace loudnest {
namespace {

// Pushes `blocks` of stereo samples and returns the chunks they made.
std::vector<AudioChunk> chunks_from(StereoChunker& chunker, const std::vector<std::vector<float>>& blocks) {
    std::vector<AudioChunk> chunks;
    for (const auto& block : blocks) {
        // One push may call back several times, or not at all when the block does not complete a
        // chunk.
        chunker.push(block, [&](AudioChunk chunk) { chunks.push_back(std::move(chunk)); });
    }
    return chunks;
}

TEST(StereoChunkerTest, BlocksOf512FramesGiveAChunkOnTheSecondAndKeepTheRest) {
    StereoChunker chunker;
    const std::vector<float> block(512 * 2, 0.25f);
    EXPECT_TRUE(chunks_from(chunker, {block}).empty());
    // 512 frames * 2 channels * 4 bytes = 4096. The second block makes 8192, and taking out a
    // chunk of 7680 leaves 512.
    EXPECT_EQ(chunker.pending_bytes(), 4096u);
    const auto chunks = chunks_from(chunker, {block});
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
    const auto expected = chunks_from(whole, {stream});
    ASSERT_EQ(expected.size(), 3u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(std::memcmp(expected[i].data(), stream.data() + i * CHUNK_FRAMES * 2, CHUNK_BYTES), 0)
            << "chunk " << i;
    }
    // The sizes lie below, at and just above a chunk of 960 frames; 4096 exceeds the stream's 2897
    // frames, so it arrives as one short block.
    for (std::size_t block_frames : {1ul, 7ul, 480ul, 512ul, 959ul, 960ul, 961ul, 4096ul}) {
        std::vector<std::vector<float>> blocks;
        for (std::size_t at = 0; at < frames; at += block_frames) {
            const std::size_t n = std::min(block_frames, frames - at);
            blocks.emplace_back(stream.begin() + at * 2, stream.begin() + (at + n) * 2);
        }
        StereoChunker chunker;
        EXPECT_EQ(chunks_from(chunker, blocks), expected) << "blocks of " << block_frames << " frames";
        // The 17 frames past the third chunk stay pending, 8 bytes apiece.
        EXPECT_EQ(chunker.pending_bytes(), 17u * 8) << "blocks of " << block_frames << " frames";
    }
}

}  // namespace
}  // namespace loudnest
