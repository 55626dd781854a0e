#pragma once

#include <cstdint>
#include <vector>

namespace loudnest::capture {

// Raw PCM bytes as they go out: little-endian float32, interleaved.
using PcmBytes = std::vector<std::uint8_t>;

}  // namespace loudnest::capture
