#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace loudnest {

// The one stream format every source delivers and every receiver is told about.
inline constexpr std::string_view CODEC = "pcm_f32le";
inline constexpr std::uint32_t SAMPLE_RATE = 48000;
inline constexpr std::uint16_t CHANNELS = 2;
inline constexpr std::uint64_t CHUNK_MS = 20;
inline constexpr std::size_t CHUNK_FRAMES = 960;
inline constexpr std::size_t CHUNK_BYTES = CHUNK_FRAMES * CHANNELS * sizeof(float);

}  // namespace loudnest
