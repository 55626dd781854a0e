/*
 * Feeds sound from a virtual input device to an output handle. start() picks and checks the
 * device, then hands setUpQueue to the main queue, which opens the input queue, gives it its
 * buffers and starts it. From then on each filled buffer goes through handleInputQueueBuffer,
 * which writes it out and returns it to the queue. Two atomic counters carry progress from there
 * to a one-second timer, and a failure during set-up ends in fail().
 */
#include "input_device_audio_capture.h"

#include <chrono>
#include <span>
#include <utility>

#include "audio_devices.h"
#include "fatal_failure.h"
#include "output_lines.h"
#include "pcm_sanitize.h"

namespace loudnest::capture {

AudioStreamDescription InputDeviceAudioCapture::requestedFormat() {
    AudioStreamDescription format;
    format.sampleRate = 48000.0;
    format.formatID = linearPCMFormatID;
    format.formatFlags = formatFlag::isFloat | formatFlag::isPacked;
    // Two interleaved channels of 4-byte floats make 8 bytes a frame, and a packet is one frame.
    // bufferByteSize relies on this: 38400 / 8 = 4800 frames.
    format.bytesPerPacket = 8;
    format.framesPerPacket = 1;
    format.bytesPerFrame = 8;
    format.channelsPerFrame = 2;
    format.bitsPerChannel = 32;
    return format;
}

std::shared_ptr<InputDeviceAudioCapture> InputDeviceAudioCapture::make(FileHandle& output, TextCallback onFailure,
                                                                       TextCallback onStatus,
                                                                       InputDevicePlatform platform) {
    // The constructor is private, so make_shared could not call it. Shared ownership is required:
    // start() and the timer both take pointers from it.
    return std::shared_ptr<InputDeviceAudioCapture>(
        new InputDeviceAudioCapture(output, std::move(onFailure), std::move(onStatus), std::move(platform)));
}

// The queue is made through this->platform because the parameter of that name has been moved from
// by then; the member must stay declared before captureQueue.
InputDeviceAudioCapture::InputDeviceAudioCapture(FileHandle& output, TextCallback onFailure, TextCallback onStatus,
                                                 InputDevicePlatform platform)
    : output(output),
      onFailure(std::move(onFailure)),
      onStatus(std::move(onStatus)),
      platform(std::move(platform)),
      captureQueue(this->platform.dispatch.makeSerialQueue("loudnest.input-device.capture")) {}

void InputDeviceAudioCapture::start() {
    selectDevice();
    if (!checkDevice(selectedDeviceName)) return;
    report(lines::openingVirtualInputDevice(selectedDeviceName));
    // The strong pointer keeps the object alive until the set-up has run.
    platform.dispatch.mainQueue().async([self = shared_from_this()] { self->setUpQueue(); });
}

void InputDeviceAudioCapture::selectDevice() {
    AudioObjects& audio = platform.audioObjects;
    const auto select = [&](AudioObjectID device, const std::string& name) {
        audio.setDefaultDevice(DefaultDeviceRole::input, device);
        selectedDeviceName = name;
        // Runs after the default input has changed, so the status line can tell both results.
        const auto restored = restorePhysicalOutputIfNeeded(audio);
        report(lines::selectedVirtualInput(name, restored));
    };

    if (const auto device = findVirtualSystemAudioDevice(audio)) {
        const auto name = audioDeviceName(audio, *device);
        const auto uid = audio.deviceUniqueID(*device);
        // Both are needed here: the name for the check and the messages, the ID to bind the queue
        // to this device.
        if (name && uid) {
            selectedDeviceUID = *uid;
            select(*device, *name);
            return;
        }
    }
    // Without a unique ID the queue follows the default input, which this makes the device.
    if (const auto device = findVirtualSystemAudioDevice(audio)) {
        if (const auto name = audioDeviceName(audio, *device)) select(*device, *name);
    }
}

bool InputDeviceAudioCapture::checkDevice(const std::string& name) {
    if (platform.process.environmentValue("LOUDNEST_ALLOW_ANY_INPUT") == "1") return true;
    if (isVirtualAudioDeviceName(name)) return true;
    fail(lines::virtualDeviceRequired(name));
    return false;
}

void InputDeviceAudioCapture::setUpQueue() {
    report(std::string(lines::openingInputQueue));
    const std::string name = selectedDeviceName;
    if (!checkDevice(name)) return;

    std::unique_ptr<AudioInputQueue> queue;
    PlatformStatus status = platform.inputQueues.newInput(requestedFormat(), &inputCallback, this, queue);
    // A missing queue counts as a failure even when the status is OK.
    if (status != statusOK || !queue) return fail(lines::inputQueueNewFailed(status));
    if (selectedDeviceUID) {
        status = queue->setCurrentDevice(*selectedDeviceUID);
        if (status != statusOK) return fail(lines::inputQueueCurrentDeviceFailed(status));
    }
    // Ownership moves only after the device is set; an earlier return destroys the local queue.
    audioQueue = std::move(queue);

    // Each buffer is enqueued before the start, so recording has room at once: 3 buffers of 100 ms
    // hold 300 ms.
    for (InputQueueBuffer*& slot : audioQueueBuffers) {
        status = audioQueue->allocateBuffer(bufferByteSize, slot);
        if (status != statusOK || slot == nullptr) return fail(lines::inputQueueAllocateFailed(status));
        status = audioQueue->enqueueBuffer(*slot);
        if (status != statusOK) return fail(lines::inputQueueEnqueueFailed(status));
    }
    status = audioQueue->start();
    if (status != statusOK) return fail(lines::inputQueueStartFailed(status));

    // Buffers may already be arriving, but their handler does not read this string. The timer
    // does, so it must be set before startStatusTimer.
    lastFormatDescription = lines::inputFormatDescription(name);
    report(lines::inputCaptureProgress(0, 0, lastFormatDescription));
    startStatusTimer();
    platform.process.standardError->writeText(lines::inputCaptureStarted);
}

void InputDeviceAudioCapture::inputCallback(void* userData, AudioInputQueue& queue, InputQueueBuffer& buffer) {
    if (userData == nullptr) return;
    static_cast<InputDeviceAudioCapture*>(userData)->handleInputQueueBuffer(queue, buffer);
}

void InputDeviceAudioCapture::handleInputQueueBuffer(AudioInputQueue& queue, InputQueueBuffer& buffer) {
    // An empty buffer is neither counted nor written, yet still goes back to the queue below.
    if (buffer.audioDataByteSize != 0) {
        const PcmBytes pcm = sanitizedInterleavedFloatPCM(std::span(buffer.audioData, buffer.audioDataByteSize));
        // Counted before the write, so a tick during a slow write already includes this buffer.
        // Relaxed order is enough for numbers that are only reported; a tick may see the new
        // buffer count with the old byte count.
        inputBuffers.fetch_add(1, std::memory_order_relaxed);
        audioBytes.fetch_add(static_cast<std::int64_t>(pcm.size()), std::memory_order_relaxed);
        output.writeData(pcm);
    }
    // A buffer that cannot go back leaves the rotation; the others carry on.
    if (const PlatformStatus status = queue.enqueueBuffer(buffer); status != statusOK) {
        report(lines::inputCaptureEnqueueError(inputBuffers.load(std::memory_order_relaxed),
                                               audioBytes.load(std::memory_order_relaxed), status));
    }
}

void InputDeviceAudioCapture::startStatusTimer() {
    // The object owns the timer, so a strong pointer here would form a cycle and neither would be
    // freed.
    statusTimer = platform.dispatch.startRepeatingTimer(captureQueue, std::chrono::seconds(1), [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        self->report(lines::inputCaptureProgress(self->inputBuffers.load(std::memory_order_relaxed),
                                                 self->audioBytes.load(std::memory_order_relaxed),
                                                 self->lastFormatDescription));
    });
}

// Reached from the main thread, the input queue's thread and captureQueue, with no lock, so
// onStatus must cope with concurrent calls.
void InputDeviceAudioCapture::report(const std::string& line) const {
    if (onStatus) onStatus(line);
}

// Can return when process.exit is a substitute, so callers must leave straight away rather than go
// on with a half-built queue.
void InputDeviceAudioCapture::fail(const std::string& message) {
    reportFatalFailure(platform.process, lines::inputCapturePrefix, message, onFailure);
}

}  // namespace loudnest::capture
