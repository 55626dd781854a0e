#pragma once

#include <cstddef>
#include <cstdint>

namespace loudnest {

// The WebSocket frame header of an unmasked binary message of `size` bytes; returns its length.
std::size_t binary_frame_header(std::size_t size, std::uint8_t (&out)[10]);

}  // namespace loudnest
