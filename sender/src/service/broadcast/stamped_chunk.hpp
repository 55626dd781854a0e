#pragma once

#include "audio/chunk.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace loudnest {

// One chunk as one Opus packet; like the chunk, made once and shared by every listener.
using OpusPacket = std::vector<std::uint8_t>;
using OpusPacketPtr = std::shared_ptr<const OpusPacket>;

// A chunk as the broadcast ring holds it. Whoever sends it fills in what it carries; the
// ring stamps it once, on entry and under its lock, so capture times and sequence numbers
// rise in ring order for captured and test-tone chunks alike. Never changed afterwards.
struct StampedChunk {
    ChunkPtr pcm;
    // The sender's monotonic clock when the chunk's first frame was captured: when it
    // entered the ring, less the ring's capture lead.
    std::chrono::steady_clock::time_point capture_time{};
    // The chunk's place in the ring: one more than the chunk before it.
    std::uint64_t sequence = 0;
    // The same chunk encoded by the room's Opus encoder, while any listener wants Opus.
    OpusPacketPtr opus;
};

using StampedChunkPtr = std::shared_ptr<const StampedChunk>;

}  // namespace loudnest
