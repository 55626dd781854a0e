#pragma once

#include "core/stream_format.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace loudnest {

// 20 ms of interleaved little-endian float32 samples, left then right.
using AudioChunk = std::vector<std::uint8_t>;

// Chunks are made once and then only read: every holder shares the same bytes.
using ChunkPtr = std::shared_ptr<const AudioChunk>;

}  // namespace loudnest
