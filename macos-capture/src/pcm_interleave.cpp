/*
 * Packs the first two channels of a planar float32 buffer into interleaved stereo bytes, copying
 * samples bit for bit; further channels are dropped.
 */
#include "pcm_interleave.h"

#include <algorithm>
#include <cstring>

namespace loudnest::capture {

PcmBytes interleavedFloatPCM(const PcmBuffer& buffer) {
    const auto planes = buffer.floatChannelData();
    const std::uint32_t channels = buffer.format().channelCount();
    // Also keeps channels - 1 below from wrapping around.
    if (planes.empty() || channels == 0) return {};

    const float* left = planes[std::min(0u, channels - 1)];
    const float* right = planes[std::min(1u, channels - 1)];
    const std::uint32_t frames = buffer.frameLength();
    // Two 4-byte samples per frame: 480 frames make 3840 bytes.
    PcmBytes bytes(std::size_t(frames) * 8);
    std::uint8_t* out = bytes.data();
    for (std::uint32_t i = 0; i < frames; ++i, out += 8) {
        std::memcpy(out, left + i, 4);
        std::memcpy(out + 4, right + i, 4);
    }
    return bytes;
}

}  // namespace loudnest::capture
