#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio_converter.h"
#include "platform/audio_objects.h"
#include "platform/dispatch.h"
#include "platform/file_handle.h"
#include "platform/screen_capture.h"
#include "process_context.h"
#include "target_pcm_converter.h"

namespace loudnest::capture {

// What SystemAudioCapture uses of the platform; all of it outlives the capture.
struct SystemAudioPlatform {
    ScreenCaptureService& screenCapture;
    AudioObjects& audioObjects;
    AudioConverterFactory& converters;
    Dispatch& dispatch;
    ProcessContext process;
};

// Records what the computer plays from the first display's capture stream and writes it to
// `output` as sanitized interleaved float32, 48000 Hz, stereo; screen frames are only counted.
//
// Threads: start on the main thread; completions on platform threads; screen frames on
// screenQueue, audio (conversion and writes) on sampleQueue, status ticks on statusQueue.
// The counters are shared across those queues and so are atomic.
class SystemAudioCapture final : public StreamOutput,
                                 public StreamDelegate,
                                 public std::enable_shared_from_this<SystemAudioCapture> {
public:
    static std::shared_ptr<SystemAudioCapture> make(FileHandle& output, TextCallback onFailure, TextCallback onStatus,
                                                    SystemAudioPlatform platform);

    // Returns at once; the capture goes on asynchronously.
    void start();

    void didOutputSampleBuffer(CaptureStream& stream, const SampleBuffer& sampleBuffer,
                               StreamOutputType type) override;
    void didStopWithError(CaptureStream& stream, const PlatformError& error) override;

private:
    SystemAudioCapture(FileHandle& output, TextCallback onFailure, TextCallback onStatus,
                       SystemAudioPlatform platform);

    void startStream(std::shared_ptr<const ShareableContent> content, std::optional<PlatformError> error);
    void captureStarted(std::optional<PlatformError> error);
    void writeAudio(const SampleBuffer& sampleBuffer);
    void startStatusTimer();
    void report(const std::string& line) const;
    void fail(const std::string& message);

    FileHandle& output;
    const TextCallback onFailure;
    const TextCallback onStatus;
    SystemAudioPlatform platform;
    const std::shared_ptr<SerialQueue> sampleQueue;
    const std::shared_ptr<SerialQueue> screenQueue;
    const std::shared_ptr<SerialQueue> statusQueue;
    std::shared_ptr<CaptureStream> stream;
    // Holds the converter and the format description it was made for; sampleQueue only.
    TargetPCMConverter pcmConverter;
    std::unique_ptr<RepeatingTimer> statusTimer;

    std::atomic<std::int64_t> screenFrames{0};
    std::atomic<std::int64_t> audioBuffers{0};
    std::atomic<std::int64_t> audioBytes{0};
    // Stands for lastAudioDescription: "none" until the first PCM write, then "converted Float32 PCM".
    std::atomic<bool> wrotePCM{false};
};

}  // namespace loudnest::capture
