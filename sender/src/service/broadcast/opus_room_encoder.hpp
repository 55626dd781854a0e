#pragma once

#include "audio/chunk.hpp"
#include "common/error.hpp"
#include "service/broadcast/stamped_chunk.hpp"

#include <cstdint>
#include <memory>

struct OpusEncoder;

namespace loudnest {

// Restricted low delay keeps the codec's look-ahead at 2.5 ms (Opus's own mode for music
// has 6.5 ms) and, at complexity 10, leaves the tone round trip cleanest: both chosen with
// bench/opus (bench/README.md), as is the default rate.
inline constexpr std::uint32_t OPUS_LOOKAHEAD_FRAMES = 120;

// The room's one Opus encoder: each chunk is encoded once, in the order the ring holds
// them, and its packet is shared by every Opus listener. Not thread-safe: the ring calls
// it under its sending order.
class OpusRoomEncoder {
public:
    // `bitrate` in bits per second.
    static Result<std::unique_ptr<OpusRoomEncoder>> create(std::uint32_t bitrate);
    ~OpusRoomEncoder();
    OpusRoomEncoder(const OpusRoomEncoder&) = delete;
    OpusRoomEncoder& operator=(const OpusRoomEncoder&) = delete;

    // Forgets every chunk before: the next packet starts a stream as a fresh encoder's
    // first one does, so the first listener after a silence gets a clean start.
    void restart();

    // One 20 ms chunk of interleaved float32 stereo as one Opus packet.
    Result<OpusPacketPtr> encode(const AudioChunk& pcm);

    std::uint32_t bitrate() const { return bitrate_; }

private:
    OpusRoomEncoder(OpusEncoder* encoder, std::uint32_t bitrate) : encoder_(encoder), bitrate_(bitrate) {}

    OpusEncoder* encoder_;
    std::uint32_t bitrate_;
};

}  // namespace loudnest
