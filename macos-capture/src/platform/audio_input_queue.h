#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/pcm_format.h"
#include "platform/platform_error.h"

namespace loudnest::capture {

// One buffer the input queue fills and hands back through the callback.
struct InputQueueBuffer {
    std::uint8_t* audioData = nullptr;
    std::uint32_t audioDataBytesCapacity = 0;
    std::uint32_t audioDataByteSize = 0;
};

class AudioInputQueue;

// Called on the queue's own thread with each filled buffer.
using InputQueueCallback = void (*)(void* userData, AudioInputQueue& queue, InputQueueBuffer& buffer);

// Records from an input device into a rotation of buffers the owner enqueues.
// Destroying it stops it; no callback runs after the destructor returns.
class AudioInputQueue {
public:
    virtual ~AudioInputQueue() = default;

    // Records from the device with this unique ID instead of the default input.
    virtual PlatformStatus setCurrentDevice(const std::string& deviceUID) = 0;
    // The buffer belongs to the queue; null with a failure status when none could be made.
    virtual PlatformStatus allocateBuffer(std::uint32_t byteSize, InputQueueBuffer*& buffer) = 0;
    virtual PlatformStatus enqueueBuffer(InputQueueBuffer& buffer) = 0;
    virtual PlatformStatus start() = 0;
};

class AudioInputQueues {
public:
    virtual ~AudioInputQueues() = default;
    // The queue calls back on its own thread; `userData` is passed through and not owned.
    virtual PlatformStatus newInput(const AudioStreamDescription& format, InputQueueCallback callback, void* userData,
                                    std::unique_ptr<AudioInputQueue>& queue) = 0;
};

}  // namespace loudnest::capture
