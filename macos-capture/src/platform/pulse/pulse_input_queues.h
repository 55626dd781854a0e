#pragma once

// Input queues recording a source of the sound server.
// Implemented: float32 48000 Hz stereo interleaved (the only format asked for); the default
// input, or the device whose unique ID (the server's name) is set: a source, or a sink's
// monitor; each recorded fragment fills the oldest enqueued buffer as far as it holds and is
// handed back at once; silence while the server restarts, for as long as it is away.
// Missing: other formats (newInput refuses them), start times, packet descriptions.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_input_queue.h"
#include "platform/pulse/pulse_recorder.h"

namespace loudnest::capture::pulse {

class PulseInputQueue final : public AudioInputQueue {
public:
    PulseInputQueue(InputQueueCallback callback, void* userData, PulseRecorder::Timing timing)
        : callback_(callback), userData_(userData), timing_(timing) {}
    ~PulseInputQueue() override;

    PlatformStatus setCurrentDevice(const std::string& deviceUID) override;
    PlatformStatus allocateBuffer(std::uint32_t byteSize, InputQueueBuffer*& buffer) override;
    PlatformStatus enqueueBuffer(InputQueueBuffer& buffer) override;
    PlatformStatus start() override;

    // Why start failed, when it did.
    const std::optional<PlatformError>& startError() const { return startError_; }

private:
    struct OwnedBuffer {
        InputQueueBuffer buffer;
        std::unique_ptr<std::uint8_t[]> memory;
    };

    // On the recorder's threads, one at a time.
    void fill(std::span<const std::uint8_t> pcm);

    const InputQueueCallback callback_;
    void* const userData_;
    const PulseRecorder::Timing timing_;
    std::optional<std::string> deviceUID_;
    std::vector<std::unique_ptr<OwnedBuffer>> buffers_;
    std::optional<PlatformError> startError_;

    std::mutex mutex_;
    std::deque<InputQueueBuffer*> enqueued_;

    // Last: destroyed first, so no callback runs once the rest is gone.
    std::unique_ptr<PulseRecorder> recorder_;
};

class PulseInputQueues final : public AudioInputQueues {
public:
    explicit PulseInputQueues(PulseRecorder::Timing timing = {}) : timing_(timing) {}
    PlatformStatus newInput(const AudioStreamDescription& format, InputQueueCallback callback, void* userData,
                            std::unique_ptr<AudioInputQueue>& queue) override;

private:
    const PulseRecorder::Timing timing_;
};

}  // namespace loudnest::capture::pulse
