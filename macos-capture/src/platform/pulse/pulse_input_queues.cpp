/*
 * Moves recorded audio into buffers that the owner allocates and enqueues, and hands each filled
 * one back through the callback. The device is chosen before start, which creates the recorder;
 * from then on fill runs on the recorder's threads and takes buffers in the order they were
 * enqueued. The owner enqueues a buffer again to have it refilled. The mutex covers just that
 * queue of pointers, not the samples.
 */
#include "platform/pulse/pulse_input_queues.h"

#include <pulse/def.h>

#include <algorithm>
#include <cstring>

#include "platform/pulse/pulse_sample_buffer.h"

namespace loudnest::capture::pulse {

PulseInputQueue::~PulseInputQueue() { recorder_.reset(); }

PlatformStatus PulseInputQueue::setCurrentDevice(const std::string& deviceUID) {
    // start reads the device once, so a later change would have no effect and is refused.
    if (recorder_) return PA_ERR_BADSTATE;
    deviceUID_ = deviceUID;
    return statusOK;
}

PlatformStatus PulseInputQueue::allocateBuffer(std::uint32_t byteSize, InputQueueBuffer*& buffer) {
    buffer = nullptr;
    auto owned = std::make_unique<OwnedBuffer>();
    owned->memory.reset(new (std::nothrow) std::uint8_t[byteSize]);
    if (!owned->memory) return PA_ERR_INTERNAL;
    owned->buffer.audioData = owned->memory.get();
    owned->buffer.audioDataBytesCapacity = byteSize;
    // The pointer stays valid when buffers_ grows, because the vector moves the owning pointers
    // and not the buffers.
    buffer = &owned->buffer;
    buffers_.push_back(std::move(owned));
    return statusOK;
}

PlatformStatus PulseInputQueue::enqueueBuffer(InputQueueBuffer& buffer) {
    std::lock_guard lock(mutex_);
    enqueued_.push_back(&buffer);
    return statusOK;
}

PlatformStatus PulseInputQueue::start() {
    if (recorder_) return PA_ERR_BADSTATE;
    PulseRecorder::Target target;
    if (deviceUID_) {
        target = {PulseRecorder::Target::Kind::device, *deviceUID_};
    } else {
        target.kind = PulseRecorder::Target::Kind::defaultSource;
    }
    // Without a way to report the end of input, silence stands in for as long as the server is away.
    recorder_ = std::make_unique<PulseRecorder>(
        "loudnest-input-device-capture", std::move(target), [this](std::span<const std::uint8_t> pcm) { fill(pcm); },
        nullptr, timing_);
    startError_ = recorder_->start();
    if (startError_) {
        // Dropping the failed recorder lets the owner pick another device and call start again.
        recorder_.reset();
        return PA_ERR_CONNECTIONREFUSED;
    }
    return statusOK;
}

void PulseInputQueue::fill(std::span<const std::uint8_t> pcm) {
    while (!pcm.empty()) {
        InputQueueBuffer* buffer = nullptr;
        {
            std::lock_guard lock(mutex_);
            // With every buffer in the owner's hands, what is recorded now is lost, as with any input queue.
            if (enqueued_.empty()) return;
            buffer = enqueued_.front();
            enqueued_.pop_front();
        }
        // Rounds down to whole 8-byte frames, so a capacity of 100 gives 96. A 3840-byte fragment
        // fills a 2048-byte buffer and leaves 1792 for the next.
        const auto whole = buffer->audioDataBytesCapacity / PulseRecorder::bytesPerFrame * PulseRecorder::bytesPerFrame;
        const std::size_t bytes = std::min<std::size_t>(pcm.size(), whole);
        std::memcpy(buffer->audioData, pcm.data(), bytes);
        buffer->audioDataByteSize = static_cast<std::uint32_t>(bytes);
        pcm = pcm.subspan(bytes);
        // The lock is already released, so the callback may enqueue this same buffer without
        // deadlocking.
        callback_(userData_, *this, *buffer);
        // A buffer smaller than one frame takes nothing; going on would make no progress through
        // pcm.
        if (bytes == 0) return;
    }
}

PlatformStatus PulseInputQueues::newInput(const AudioStreamDescription& format, InputQueueCallback callback,
                                          void* userData, std::unique_ptr<AudioInputQueue>& queue) {
    queue.reset();
    if (!PulseSampleBuffer::recordedFormat().streamDescription || format != *PulseSampleBuffer::recordedFormat().streamDescription) {
        return PA_ERR_NOTSUPPORTED;
    }
    queue = std::make_unique<PulseInputQueue>(callback, userData, timing_);
    return statusOK;
}

}  // namespace loudnest::capture::pulse
