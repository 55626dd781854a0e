/*
 * Cuts each buffer to whole frames, sanitizes them into the reused buffer and passes them on in
 * one write.
 */
#include "engine/frame_writer.hpp"

#include <cstdint>

#include "common/stream_format.hpp"
#include "engine/pcm_sanitize.hpp"

namespace loudnest::helper {

std::size_t FrameWriter::write(std::span<const float> samples) {
    // Integer division drops the half frame: 5 stereo samples give 5 / 2 * 2 = 4.
    const std::size_t count = samples.size() / CHANNELS * CHANNELS;
    if (count == 0) return 0;
    if (buffer_.size() < count) buffer_.resize(count);
    sanitize_samples(samples.data(), buffer_.data(), count);
    const std::size_t bytes = count * sizeof(float);
    output_.write({reinterpret_cast<const std::uint8_t*>(buffer_.data()), bytes});
    return bytes;
}

}  // namespace loudnest::helper
