/*
 * Moves test samples between floats and raw bytes in the machine's own byte order, and exposes a
 * float's bits for exact comparison.
 */
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace loudnest::capture::testing {

inline std::vector<std::uint8_t> floatBytes(const std::vector<float>& samples) {
    std::vector<std::uint8_t> bytes(samples.size() * 4);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// Integer division drops an incomplete last sample, and memcpy puts no alignment demand on the
// bytes.
inline std::vector<float> floatsOf(const std::vector<std::uint8_t>& bytes) {
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

// Tells -0.0f from 0.0f, which == does not.
inline std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

}  // namespace loudnest::capture::testing
