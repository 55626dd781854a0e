#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The audio both programs speak: what the helper writes and what the sender reads and sends.
namespace loudnest {

inline constexpr std::string_view CODEC = "pcm_f32le";
inline constexpr std::uint32_t SAMPLE_RATE = 48000;
inline constexpr std::uint16_t CHANNELS = 2;
inline constexpr std::size_t BYTES_PER_FRAME = CHANNELS * sizeof(float);
// Every sample the helper writes lies within ±this (as float32: 0.949999988...).
inline constexpr float SAMPLE_LIMIT = 0.95F;

}  // namespace loudnest
