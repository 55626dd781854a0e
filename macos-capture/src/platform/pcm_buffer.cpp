/*
 * Allocates PCM buffers and lays out their channels. One zeroed block holds all the audio buffers
 * back to back, and the buffer list and float planes are only pointers into it, valid as long as
 * the PcmBuffer lives.
 */
#include "platform/pcm_buffer.h"

#include <algorithm>
#include <limits>
#include <new>

namespace loudnest::capture {

std::unique_ptr<PcmBuffer> PcmBuffer::make(const PcmFormat& format, std::uint32_t frameCapacity) {
    // Widened before multiplying, so an oversized request is caught by the check instead of
    // wrapping.
    const std::uint64_t bufferBytes = std::uint64_t(frameCapacity) * format.bytesPerFrameInBuffer();
    // A buffer's byte size is a 32-bit count.
    if (bufferBytes > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    std::unique_ptr<std::uint8_t[]> memory(new (std::nothrow) std::uint8_t[bufferBytes * format.bufferCount()]());
    if (!memory) return nullptr;
    return std::unique_ptr<PcmBuffer>(new PcmBuffer(format, frameCapacity, std::move(memory)));
}

PcmBuffer::PcmBuffer(const PcmFormat& format, std::uint32_t frameCapacity, std::unique_ptr<std::uint8_t[]> memory)
    : format_(format), frameCapacity_(frameCapacity), memory_(std::move(memory)) {
    // Fits in 32 bits because make has checked it. Planar float32 stereo with 480 frames gives
    // 1920 bytes per buffer, the second starting at byte 1920.
    const std::uint32_t bufferBytes = frameCapacity * format.bytesPerFrameInBuffer();
    for (std::uint32_t i = 0; i < format.bufferCount(); ++i) {
        buffers_.push_back({format.channelsPerBuffer(), 0, memory_.get() + std::size_t(i) * bufferBytes});
    }
    if (format.commonFormat() == CommonFormat::float32 && !format.isInterleaved()) {
        for (auto& buffer : buffers_) floatPlanes_.push_back(reinterpret_cast<float*>(buffer.data));
    }
}

void PcmBuffer::setFrameLength(std::uint32_t frames) {
    frameLength_ = std::min(frames, frameCapacity_);
    for (auto& buffer : buffers_) buffer.byteSize = frameLength_ * format_.bytesPerFrameInBuffer();
}

}  // namespace loudnest::capture
