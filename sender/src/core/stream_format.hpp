#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "common/stream_format.hpp"

namespace loudnest {

// The one stream format every source delivers and every receiver is told about, in chunks.
inline constexpr std::chrono::milliseconds CHUNK_DURATION{20};
inline constexpr std::size_t CHUNK_FRAMES = SAMPLE_RATE * CHUNK_DURATION.count() / 1000;
inline constexpr std::size_t CHUNK_BYTES = CHUNK_FRAMES * CHANNELS * sizeof(float);

static_assert(CHUNK_FRAMES * 1000 == SAMPLE_RATE * CHUNK_DURATION.count(), "a chunk holds whole frames");

}  // namespace loudnest
