/*
 * Imitates an audio input queue whose calls succeed or fail as scripted. Buffers are allocated,
 * enqueued, then handed back one at a time through the callback when the test delivers bytes. The
 * script is shared by reference with the object that makes the queues, so that object must outlive
 * them and later script edits still count.
 */
#include "platform/standin/standin_input_queues.h"

#include <algorithm>
#include <cstring>

namespace loudnest::capture::standin {

PlatformStatus StandinInputQueue::setCurrentDevice(const std::string& deviceUID) {
    if (script_.setCurrentDeviceStatus != statusOK) return script_.setCurrentDeviceStatus;
    std::lock_guard lock(mutex_);
    currentDevice_ = deviceUID;
    return statusOK;
}

PlatformStatus StandinInputQueue::allocateBuffer(std::uint32_t byteSize, InputQueueBuffer*& buffer) {
    std::lock_guard lock(mutex_);
    // The index counts buffers already made, so a failed call does not advance it: a failure
    // scripted at index 1 hits the second allocation and any retry of it.
    const std::size_t index = buffers_.size();
    buffer = nullptr;
    if (index < script_.allocateStatuses.size() && script_.allocateStatuses[index] != statusOK) {
        return script_.allocateStatuses[index];
    }
    // Reports success while the buffer stays null, which lets tests cover that odd answer.
    if (script_.allocateReturnsNoBufferAt == index) return statusOK;
    memory_.push_back(std::make_unique<std::uint8_t[]>(byteSize));
    // Each buffer and its memory have their own heap block, so pointers handed out stay valid as
    // the vectors grow.
    buffers_.push_back(std::make_unique<InputQueueBuffer>(InputQueueBuffer{memory_.back().get(), byteSize, 0}));
    buffer = buffers_.back().get();
    return statusOK;
}

PlatformStatus StandinInputQueue::enqueueBuffer(InputQueueBuffer& buffer) {
    std::lock_guard lock(mutex_);
    if (!script_.enqueueStatuses.empty()) {
        const PlatformStatus status = script_.enqueueStatuses.front();
        // Each call uses up one scripted status; on failure the buffer is not enqueued.
        script_.enqueueStatuses.pop_front();
        if (status != statusOK) return status;
    }
    enqueued_.push_back(&buffer);
    return statusOK;
}

PlatformStatus StandinInputQueue::start() {
    if (script_.startStatus != statusOK) return script_.startStatus;
    std::lock_guard lock(mutex_);
    started_ = true;
    return statusOK;
}

bool StandinInputQueue::deliverNext(const std::vector<std::uint8_t>& bytes) {
    InputQueueBuffer* buffer = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (enqueued_.empty()) return false;
        buffer = enqueued_.front();
        enqueued_.pop_front();
    }
    // Bytes beyond the buffer's capacity are dropped: 5000 bytes into a 4096-byte buffer deliver
    // 4096.
    buffer->audioDataByteSize = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), buffer->audioDataBytesCapacity));
    if (buffer->audioDataByteSize != 0) std::memcpy(buffer->audioData, bytes.data(), buffer->audioDataByteSize);
    // Called without the mutex held, so the callback can enqueue the buffer again without
    // deadlocking.
    callback_(userData_, *this, *buffer);
    return true;
}

std::optional<std::string> StandinInputQueue::currentDevice() const {
    std::lock_guard lock(mutex_);
    return currentDevice_;
}

std::size_t StandinInputQueue::allocatedCount() const {
    std::lock_guard lock(mutex_);
    return buffers_.size();
}

std::uint32_t StandinInputQueue::allocatedByteSize(std::size_t index) const {
    std::lock_guard lock(mutex_);
    // An index past the last buffer throws std::out_of_range.
    return buffers_.at(index)->audioDataBytesCapacity;
}

std::size_t StandinInputQueue::enqueuedCount() const {
    std::lock_guard lock(mutex_);
    return enqueued_.size();
}

bool StandinInputQueue::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

PlatformStatus StandinInputQueues::newInput(const AudioStreamDescription& format, InputQueueCallback callback,
                                            void* userData, std::unique_ptr<AudioInputQueue>& queue) {
    // The request is noted before any scripted failure, and a failed or empty answer leaves the
    // caller's queue pointer untouched.
    requestedFormat = format;
    lastUserData = userData;
    if (script.newInputStatus != statusOK) return script.newInputStatus;
    if (script.newInputReturnsNoQueue) return statusOK;
    auto made = std::make_unique<StandinInputQueue>(script, callback, userData);
    lastQueue = made.get();
    queue = std::move(made);
    return statusOK;
}

}  // namespace loudnest::capture::standin
