#pragma once

#include "service/broadcast/stamped_chunk.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace loudnest {

// What a chunk message of the timed stream carries after its header.
enum class PayloadKind : std::uint8_t { Pcm = 0, Opus = 1 };

inline constexpr std::size_t CHUNK_HEADER_BYTES = 16;

using ChunkHeader = std::array<std::uint8_t, CHUNK_HEADER_BYTES>;

// The header a timed stream puts before each chunk's payload, little-endian: its own size,
// the payload kind, two bytes of flags, the sequence's low 32 bits and the capture time
// in sender microseconds.
ChunkHeader encode_chunk_header(const StampedChunk& chunk, PayloadKind kind);

}  // namespace loudnest
