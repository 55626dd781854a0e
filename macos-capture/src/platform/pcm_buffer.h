#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/pcm_format.h"

namespace loudnest::capture {

// One buffer of an audio buffer list: a run of bytes holding one or more channels.
// A null data pointer is a buffer without memory.
struct AudioBuffer {
    std::uint32_t channelCount = 0;
    std::uint32_t byteSize = 0;
    std::uint8_t* data = nullptr;
};

// PCM audio in one format: one buffer when interleaved, one per channel otherwise.
// Its memory starts zeroed, so frames nobody wrote are silence.
class PcmBuffer {
public:
    // None when the memory for that many frames cannot be had.
    static std::unique_ptr<PcmBuffer> make(const PcmFormat& format, std::uint32_t frameCapacity);

    const PcmFormat& format() const { return format_; }
    std::uint32_t frameCapacity() const { return frameCapacity_; }
    std::uint32_t frameLength() const { return frameLength_; }
    // Also sets every buffer's byte size to that many frames; capped at the capacity.
    void setFrameLength(std::uint32_t frames);

    std::span<AudioBuffer> mutableAudioBufferList() { return buffers_; }
    std::span<const AudioBuffer> audioBufferList() const { return buffers_; }

    // One plane per channel when the format is non-interleaved float32; empty otherwise.
    std::span<float* const> floatChannelData() const { return floatPlanes_; }

private:
    PcmBuffer(const PcmFormat& format, std::uint32_t frameCapacity, std::unique_ptr<std::uint8_t[]> memory);

    PcmFormat format_;
    std::uint32_t frameCapacity_;
    std::uint32_t frameLength_ = 0;
    std::unique_ptr<std::uint8_t[]> memory_;
    std::vector<AudioBuffer> buffers_;
    std::vector<float*> floatPlanes_;
};

}  // namespace loudnest::capture
