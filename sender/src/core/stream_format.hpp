#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace loudnest {

// The one stream format every source delivers and every receiver is told about.
inline constexpr std::string_view CODEC = "pcm_f32le";
inline constexpr std::uint32_t SAMPLE_RATE = 48000;
inline constexpr std::uint16_t CHANNELS = 2;
inline constexpr std::chrono::milliseconds CHUNK_DURATION{20};
inline constexpr std::size_t CHUNK_FRAMES = SAMPLE_RATE * CHUNK_DURATION.count() / 1000;
inline constexpr std::size_t CHUNK_BYTES = CHUNK_FRAMES * CHANNELS * sizeof(float);

static_assert(CHUNK_FRAMES * 1000 == SAMPLE_RATE * CHUNK_DURATION.count(), "a chunk holds whole frames");

}  // namespace loudnest
