#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio_input_queue.h"
#include "platform/audio_objects.h"
#include "platform/dispatch.h"
#include "platform/file_handle.h"
#include "process_context.h"

namespace loudnest::capture {

// What InputDeviceAudioCapture uses of the platform; all of it outlives the capture.
struct InputDevicePlatform {
    AudioObjects& audioObjects;
    AudioInputQueues& inputQueues;
    Dispatch& dispatch;
    ProcessContext process;
};

// Records a virtual loopback device through an input queue that delivers interleaved float32,
// 48000 Hz, stereo, and writes it to `output` sanitized. Makes the device the default input
// and refuses anything not recognisably virtual unless LOUDNEST_ALLOW_ANY_INPUT is "1".
//
// Threads: start and the queue set-up on the main thread (the set-up through the main queue);
// buffers on the input queue's own thread; status ticks on captureQueue.
class InputDeviceAudioCapture final : public std::enable_shared_from_this<InputDeviceAudioCapture> {
public:
    static constexpr std::size_t bufferCount = 3;
    // 4800 frames, 100 ms.
    static constexpr std::uint32_t bufferByteSize = 38400;
    static AudioStreamDescription requestedFormat();

    static std::shared_ptr<InputDeviceAudioCapture> make(FileHandle& output, TextCallback onFailure,
                                                         TextCallback onStatus, InputDevicePlatform platform);

    // Selects the device and queues the input queue's set-up on the main queue.
    void start();

    static void inputCallback(void* userData, AudioInputQueue& queue, InputQueueBuffer& buffer);
    void handleInputQueueBuffer(AudioInputQueue& queue, InputQueueBuffer& buffer);

private:
    InputDeviceAudioCapture(FileHandle& output, TextCallback onFailure, TextCallback onStatus,
                            InputDevicePlatform platform);

    void selectDevice();
    // Calls fail and answers false when the device is not allowed.
    bool checkDevice(const std::string& name);
    void setUpQueue();
    void startStatusTimer();
    void report(const std::string& line) const;
    void fail(const std::string& message);

    FileHandle& output;
    const TextCallback onFailure;
    const TextCallback onStatus;
    InputDevicePlatform platform;
    const std::shared_ptr<SerialQueue> captureQueue;
    std::array<InputQueueBuffer*, bufferCount> audioQueueBuffers{};
    std::unique_ptr<RepeatingTimer> statusTimer;

    std::atomic<std::int64_t> inputBuffers{0};
    std::atomic<std::int64_t> audioBytes{0};
    // Written once before the timer starts, only read after.
    std::string lastFormatDescription = "none";
    std::string selectedDeviceName = "Unknown Input";
    std::optional<std::string> selectedDeviceUID;

    // Last, so it is destroyed first: no callback reaches the fields above once they are gone.
    std::unique_ptr<AudioInputQueue> audioQueue;
};

}  // namespace loudnest::capture
