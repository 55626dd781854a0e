/*
 * Packs a chunk's kind, sequence and capture time into the fixed header of a timed stream.
 */
#include "service/websocket/chunk_header.hpp"

#include "service/broadcast/sender_clock.hpp"

namespace loudnest {
namespace {

// Lowest byte first, whatever the host's byte order: a 32-bit 0x01020304 is stored as 04 03 02 01.
template <typename T>
void put_le(ChunkHeader& out, std::size_t at, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out[at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
}

}  // namespace

ChunkHeader encode_chunk_header(const StampedChunk& chunk, PayloadKind kind) {
    // Zeroed first, so bytes 2 and 3 stay 0.
    ChunkHeader out{};
    out[0] = static_cast<std::uint8_t>(CHUNK_HEADER_BYTES);
    out[1] = static_cast<std::uint8_t>(kind);
    put_le(out, 4, static_cast<std::uint32_t>(chunk.sequence));
    put_le(out, 8, sender_time_us(chunk.capture_time));
    return out;
}

}  // namespace loudnest
