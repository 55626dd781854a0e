#pragma once

#include "audio/device_conversion.hpp"
#include "core/stream_format.hpp"
#include "core/unique_fd.hpp"

#include <boost/lockfree/spsc_queue.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace loudnest {

// Carries what the audio callback receives to the device thread without a lock, so that
// the callback never waits on anything a reader of the statistics holds: interleaved
// stereo float32 frames through a single-producer/single-consumer ring, the first stream
// error through a flag, and a descriptor that turns readable when either is waiting.
//
// One audio thread calls the producer side, one device thread the consumer side.
class DeviceHandover {
public:
    explicit DeviceHandover(std::size_t capacity_frames);

    // Audio thread. Converts `frames` frames of `channels` samples to stereo (mono to both
    // sides, channels past the second ignored) and queues them; what does not fit is dropped.
    template <class Sample>
    void push(const Sample* block, std::size_t frames, unsigned channels) {
        if (channels == 0) return;
        std::array<float, CHANNELS * 256> stereo;
        std::size_t filled = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            const Sample* frame = block + i * channels;
            const float left = sample_to_f32(frame[0]);
            stereo[filled++] = left;
            stereo[filled++] = channels == 1 ? left : sample_to_f32(frame[1]);
            if (filled == stereo.size() || i + 1 == frames) {
                dropped_samples_.fetch_add(filled - samples_.push(stereo.data(), filled), std::memory_order_relaxed);
                filled = 0;
            }
        }
        ring();
    }

    // Audio thread (or the library's error thread). Only the first error is kept.
    void report_error(std::string text);

    // Device thread: readable while frames or an error wait.
    int ready_fd() const { return doorbell_.get(); }
    // Device thread: appends every waiting sample to `out` and quiets the descriptor.
    void drain(std::vector<float>& out);
    // Device thread: the error, once reported.
    const std::string* error() const;

    // Any thread: frames that found the ring full, since the start.
    std::uint64_t dropped_frames() const { return dropped_samples_.load(std::memory_order_relaxed) / CHANNELS; }

private:
    void ring();

    boost::lockfree::spsc_queue<float> samples_;
    std::atomic<std::uint64_t> dropped_samples_{0};
    std::atomic<bool> error_claimed_{false};
    std::atomic<bool> error_published_{false};
    std::string error_;
    UniqueFd doorbell_;
};

}  // namespace loudnest
