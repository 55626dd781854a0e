#pragma once

// A scripted input queue. Tests set the status of each call, then play the queue's thread:
// deliverNext fills the oldest enqueued buffer and calls back, as the queue would.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/audio_input_queue.h"

namespace loudnest::capture::standin {

struct StandinInputQueueScript {
    PlatformStatus newInputStatus = statusOK;
    bool newInputReturnsNoQueue = false;
    PlatformStatus setCurrentDeviceStatus = statusOK;
    // By allocation index; a missing entry succeeds.
    std::vector<PlatformStatus> allocateStatuses;
    std::optional<std::size_t> allocateReturnsNoBufferAt;
    // By enqueue call, first enqueue first; once used up, enqueues succeed.
    std::deque<PlatformStatus> enqueueStatuses;
    PlatformStatus startStatus = statusOK;
};

class StandinInputQueue final : public AudioInputQueue {
public:
    StandinInputQueue(StandinInputQueueScript& script, InputQueueCallback callback, void* userData)
        : script_(script), callback_(callback), userData_(userData) {}

    PlatformStatus setCurrentDevice(const std::string& deviceUID) override;
    PlatformStatus allocateBuffer(std::uint32_t byteSize, InputQueueBuffer*& buffer) override;
    PlatformStatus enqueueBuffer(InputQueueBuffer& buffer) override;
    PlatformStatus start() override;

    // Fills the oldest enqueued buffer with `bytes` and calls back; false when none is enqueued.
    bool deliverNext(const std::vector<std::uint8_t>& bytes);

    std::optional<std::string> currentDevice() const;
    std::size_t allocatedCount() const;
    std::uint32_t allocatedByteSize(std::size_t index) const;
    std::size_t enqueuedCount() const;
    bool started() const;

private:
    StandinInputQueueScript& script_;
    const InputQueueCallback callback_;
    void* const userData_;
    mutable std::mutex mutex_;
    std::optional<std::string> currentDevice_;
    std::vector<std::unique_ptr<InputQueueBuffer>> buffers_;
    std::vector<std::unique_ptr<std::uint8_t[]>> memory_;
    std::deque<InputQueueBuffer*> enqueued_;
    bool started_ = false;
};

class StandinInputQueues final : public AudioInputQueues {
public:
    StandinInputQueueScript script;

    PlatformStatus newInput(const AudioStreamDescription& format, InputQueueCallback callback, void* userData,
                            std::unique_ptr<AudioInputQueue>& queue) override;

    // The last queue made; it lives while its owner keeps it.
    StandinInputQueue* lastQueue = nullptr;
    std::optional<AudioStreamDescription> requestedFormat;
    void* lastUserData = nullptr;
};

}  // namespace loudnest::capture::standin
