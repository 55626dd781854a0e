#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_error.h"

// Every line the helper writes to standard error or reports as a status, in one place,
// because the sender reads them.
namespace loudnest::capture::lines {

// Standard error.
inline constexpr std::string_view systemCapturePrefix = "loudnest-macos-capture: ";
inline constexpr std::string_view inputCapturePrefix = "loudnest-input-device-capture: ";
inline constexpr std::string_view systemCaptureStarted = "loudnest-macos-capture started\n";
inline constexpr std::string_view inputCaptureStarted = "loudnest-input-device-capture started\n";
std::string conversionFailed(const std::string& error);

// Fatal messages of the system-audio capture.
std::string shareableContentUnavailable(const std::string& error);
inline constexpr std::string_view noShareableContent = "no shareable content available";
inline constexpr std::string_view noDisplay = "no display available for ScreenCaptureKit audio capture";
std::string failedToAddOutput(const std::string& error);
std::string failedToStartCapture(const std::string& error);
std::string captureStopped(const std::string& error);

// Fatal messages of the loopback input capture.
std::string virtualDeviceRequired(const std::string& currentInput);
std::string inputQueueNewFailed(PlatformStatus status);
std::string inputQueueCurrentDeviceFailed(PlatformStatus status);
std::string inputQueueAllocateFailed(PlatformStatus status);
std::string inputQueueEnqueueFailed(PlatformStatus status);
std::string inputQueueStartFailed(PlatformStatus status);

// Status lines of the system-audio capture.
std::string restoredSpeakerOutput(const std::string& name);
inline constexpr std::string_view requestingContent = "ok: requesting ScreenCaptureKit content";
std::string startingDisplayCapture(std::size_t displays, std::size_t windows, std::size_t apps);
inline constexpr std::string_view noAudioFormat = "none";
inline constexpr std::string_view convertedAudioFormat = "converted Float32 PCM";
std::string screenCaptureProgress(std::int64_t screenFrames, std::int64_t audioBuffers, std::int64_t audioBytes,
                                  std::string_view format);
std::string screenCaptureConversionError(std::int64_t screenFrames, std::int64_t audioBuffers,
                                         std::int64_t audioBytes, const std::string& error);

// Status lines of the loopback input capture.
std::string selectedVirtualInput(const std::string& name, const std::optional<std::string>& restoredOutput);
std::string openingVirtualInputDevice(const std::string& name);
inline constexpr std::string_view openingInputQueue = "ok: opening CoreAudio input queue";
std::string inputFormatDescription(const std::string& deviceName);
std::string inputCaptureProgress(std::int64_t inputBuffers, std::int64_t audioBytes, const std::string& format);
std::string inputCaptureEnqueueError(std::int64_t inputBuffers, std::int64_t audioBytes, PlatformStatus status);

// The app-mode launcher: a standard error line, then status lines.
std::string senderFailedToStart(const std::string& error);
std::string captureFailed(const std::string& message);
std::string senderExited(int status);

}  // namespace loudnest::capture::lines
