/*
 * Captures the computer's sound through a screen-capture stream and writes it out as PCM. Control
 * runs through a chain of asynchronous steps: start asks for the shareable content, startStream
 * sets up a stream on the first display with both outputs, and captureStarted begins the status
 * timer. From then on audio buffers are converted, sanitized and written, while the timer reports
 * the counters they update. Errors in setup or from the stream itself end in fail, but a buffer
 * that cannot be converted is only reported and skipped.
 */
#include "system_audio_capture.h"

#include <chrono>
#include <utility>

#include "audio_devices.h"
#include "fatal_failure.h"
#include "output_lines.h"
#include "pcm_sanitize.h"

namespace loudnest::capture {

std::shared_ptr<SystemAudioCapture> SystemAudioCapture::make(FileHandle& output, TextCallback onFailure,
                                                             TextCallback onStatus, SystemAudioPlatform platform) {
    // The constructor is private, so make_shared cannot reach it. Shared ownership is required,
    // because the callbacks rely on weak_from_this and shared_from_this.
    return std::shared_ptr<SystemAudioCapture>(
        new SystemAudioCapture(output, std::move(onFailure), std::move(onStatus), std::move(platform)));
}

// The queues are made through this->platform because the parameter of the same name has already
// been moved from. That relies on the platform member being declared before the queues and the
// converter.
SystemAudioCapture::SystemAudioCapture(FileHandle& output, TextCallback onFailure, TextCallback onStatus,
                                       SystemAudioPlatform platform)
    : output(output),
      onFailure(std::move(onFailure)),
      onStatus(std::move(onStatus)),
      platform(std::move(platform)),
      sampleQueue(this->platform.dispatch.makeSerialQueue("loudnest.capture.samples")),
      screenQueue(this->platform.dispatch.makeSerialQueue("loudnest.capture.screen")),
      statusQueue(this->platform.dispatch.makeSerialQueue("loudnest.capture.status")),
      pcmConverter(this->platform.converters) {}

void SystemAudioCapture::start() {
    // The user should go on hearing what is captured.
    if (const auto restored = restorePhysicalOutputIfNeeded(platform.audioObjects)) {
        report(lines::restoredSpeakerOutput(*restored));
    }
    report(std::string(lines::requestingContent));
    platform.screenCapture.getShareableContent(
        false, false,
        [weak = weak_from_this()](std::shared_ptr<const ShareableContent> content, std::optional<PlatformError> error) {
            if (const auto self = weak.lock()) self->startStream(std::move(content), std::move(error));
        });
}

void SystemAudioCapture::startStream(std::shared_ptr<const ShareableContent> content,
                                     std::optional<PlatformError> error) {
    // Each failure returns as well, so that setup does not go on with missing content if the exit
    // callback returns.
    if (error) return fail(lines::shareableContentUnavailable(error->localizedDescription()));
    if (!content) return fail(std::string(lines::noShareableContent));
    if (content->displays.empty()) return fail(std::string(lines::noDisplay));

    const CaptureDisplay& display = content->displays.front();
    report(lines::startingDisplayCapture(content->displays.size(), content->windowCount, content->applicationCount));

    const ContentFilter filter{display, {}};
    StreamConfiguration configuration;
    configuration.width = display.width;
    configuration.height = display.height;
    configuration.minimumFrameInterval = {1, 30};
    configuration.queueDepth = 3;
    configuration.showsCursor = false;
    configuration.capturesAudio = true;
    configuration.sampleRate = 48000;
    configuration.channelCount = 2;
    // The helper's own sounds are not part of what the computer plays.
    configuration.excludesCurrentProcessAudio = true;

    auto newStream = platform.screenCapture.makeStream(filter, configuration, weak_from_this());
    // One message for both outputs: the screen output exists only because the stream needs one.
    if (auto failure = newStream->addStreamOutput(weak_from_this(), StreamOutputType::screen, screenQueue)) {
        return fail(lines::failedToAddOutput(failure->localizedDescription()));
    }
    if (auto failure = newStream->addStreamOutput(weak_from_this(), StreamOutputType::audio, sampleQueue)) {
        return fail(lines::failedToAddOutput(failure->localizedDescription()));
    }
    // Keeps the stream alive past this function, and is set before the start so that it is in
    // place if the completion runs at once. It is reached only when both outputs were accepted.
    stream = newStream;
    newStream->startCapture(
        [self = shared_from_this()](std::optional<PlatformError> failure) { self->captureStarted(std::move(failure)); });
}

void SystemAudioCapture::captureStarted(std::optional<PlatformError> error) {
    // A failed start returns here, so the status timer runs only for a capture that has started.
    if (error) return fail(lines::failedToStartCapture(error->localizedDescription()));
    platform.process.standardError->writeText(lines::systemCaptureStarted);
    startStatusTimer();
}

void SystemAudioCapture::didOutputSampleBuffer(CaptureStream&, const SampleBuffer& sampleBuffer,
                                               StreamOutputType type) {
    switch (type) {
    case StreamOutputType::screen:
        // Frames are only counted: the stream needs a screen output to deliver audio at all.
        screenFrames.fetch_add(1, std::memory_order_relaxed);
        return;
    case StreamOutputType::audio:
        writeAudio(sampleBuffer);
        return;
    }
}

void SystemAudioCapture::writeAudio(const SampleBuffer& sampleBuffer) {
    // Counted before conversion, so the total includes buffers that fail or turn out empty.
    // Relaxed order is enough because the counters guard no other data; a status line may mix
    // values from slightly different moments.
    audioBuffers.fetch_add(1, std::memory_order_relaxed);
    PcmBytes pcm;
    try {
        pcm = pcmConverter.convertToTargetPCM(sampleBuffer);
    } catch (const PlatformError& error) {
        // One bad buffer is dropped; the stream goes on.
        platform.process.standardError->writeText(lines::conversionFailed(error.localizedDescription()));
        report(lines::screenCaptureConversionError(screenFrames.load(std::memory_order_relaxed),
                                                   audioBuffers.load(std::memory_order_relaxed),
                                                   audioBytes.load(std::memory_order_relaxed),
                                                   error.localizedDescription()));
        return;
    }
    pcm = sanitizedInterleavedFloatPCM(std::move(pcm));
    // An empty result writes nothing and leaves the byte count and wrotePCM as they were.
    if (pcm.empty()) return;
    // Counts converted bytes, not captured ones: 480 stereo float32 frames add 480 * 2 * 4 = 3840.
    audioBytes.fetch_add(static_cast<std::int64_t>(pcm.size()), std::memory_order_relaxed);
    output.writeData(pcm);
    wrotePCM.store(true, std::memory_order_relaxed);
}

void SystemAudioCapture::didStopWithError(CaptureStream&, const PlatformError& error) {
    fail(lines::captureStopped(error.localizedDescription()));
}

void SystemAudioCapture::startStatusTimer() {
    // The capture owns the timer and the timer owns this handler, so a strong reference here would
    // form a cycle and neither would be freed.
    statusTimer = platform.dispatch.startRepeatingTimer(statusQueue, std::chrono::seconds(1), [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        self->report(lines::screenCaptureProgress(
            self->screenFrames.load(std::memory_order_relaxed), self->audioBuffers.load(std::memory_order_relaxed),
            self->audioBytes.load(std::memory_order_relaxed),
            self->wrotePCM.load(std::memory_order_relaxed) ? lines::convertedAudioFormat : lines::noAudioFormat));
    });
}

void SystemAudioCapture::report(const std::string& line) const {
    // The callback is optional, and calling an empty std::function throws.
    if (onStatus) onStatus(line);
}

// Runs on whichever thread met the failure, so onFailure must not assume the main thread.
void SystemAudioCapture::fail(const std::string& message) {
    reportFatalFailure(platform.process, lines::systemCapturePrefix, message, onFailure);
}

}  // namespace loudnest::capture
