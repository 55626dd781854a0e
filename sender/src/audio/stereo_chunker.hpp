#pragma once

#include "audio/chunk.hpp"
#include "core/stream_format.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace loudnest {

// Gathers interleaved stereo float32 samples and cuts them into chunks. The device
// handover has already made every frame stereo. Used by one thread at a time: the
// device thread's.
class StereoChunker {
public:
    StereoChunker() { pending_.reserve(2 * CHUNK_BYTES); }

    // Hands every chunk that `samples` completes to `on_chunk` as it completes; the rest
    // waits for the next push.
    template <class OnChunk>
    void push(std::span<const float> samples, OnChunk&& on_chunk) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
        std::size_t left = samples.size_bytes();
        while (left > 0) {
            const std::size_t take = std::min(left, CHUNK_BYTES - pending_.size());
            pending_.insert(pending_.end(), bytes, bytes + take);
            bytes += take;
            left -= take;
            if (pending_.size() == CHUNK_BYTES) {
                on_chunk(AudioChunk(pending_.begin(), pending_.end()));
                pending_.clear();
            }
        }
    }

    std::size_t pending_bytes() const { return pending_.size(); }

private:
    std::vector<std::uint8_t> pending_;
};

}  // namespace loudnest
