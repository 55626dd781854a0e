#pragma once

#include "audio/chunk.hpp"
#include "audio/device_conversion.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace loudnest {

// Gathers device frames as interleaved stereo float32 and cuts them into chunks.
// Used by one thread at a time: the device thread's.
class StereoChunker {
public:
    StereoChunker() { pending_.reserve(2 * CHUNK_BYTES); }

    // Walks `frames` frames of `channels` interleaved samples: a mono frame goes to both
    // sides, channels past the second are ignored. Hands every completed chunk to
    // `on_chunk` as it completes; the rest waits for the next block.
    template <class Sample, class OnChunk>
    void push(const Sample* block, std::size_t frames, unsigned channels, OnChunk&& on_chunk) {
        if (channels == 0) return;
        for (std::size_t i = 0; i < frames; ++i) {
            const Sample* frame = block + i * channels;
            const float left = sample_to_f32(frame[0]);
            const float right = channels == 1 ? left : sample_to_f32(frame[1]);
            append(left);
            append(right);
            if (pending_.size() >= CHUNK_BYTES) {
                on_chunk(AudioChunk(pending_.begin(), pending_.begin() + CHUNK_BYTES));
                pending_.erase(pending_.begin(), pending_.begin() + CHUNK_BYTES);
            }
        }
    }

    std::size_t pending_bytes() const { return pending_.size(); }

private:
    void append(float sample) {
        const std::size_t at = pending_.size();
        pending_.resize(at + sizeof sample);
        std::memcpy(pending_.data() + at, &sample, sizeof sample);
    }

    std::vector<std::uint8_t> pending_;
};

}  // namespace loudnest
