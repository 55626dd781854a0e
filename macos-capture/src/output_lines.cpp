/*
 * Builds the variable texts of the capture's errors and status reports by plain concatenation,
 * with no shared state and no escaping of the names and errors put in. Status lines open with "ok:
 * ", fatal messages with what failed. Only conversionFailed and senderFailedToStart end in a line
 * feed; a caller that writes one of the others as a line has to add its own.
 */
#include "output_lines.h"

namespace loudnest::capture::lines {

namespace {

// The labels bring their own spaces and equals signs: "ok: inputBuffers=", 3, " audioBytes=" and
// 96 give "ok: inputBuffers=3 audioBytes=96".
std::string counters(std::string_view first, std::int64_t a, std::string_view second, std::int64_t b) {
    std::string text(first);
    text.append(std::to_string(a)).append(second).append(std::to_string(b));
    return text;
}

}  // namespace

std::string conversionFailed(const std::string& error) { return "audio conversion failed: " + error + "\n"; }

std::string shareableContentUnavailable(const std::string& error) { return "shareable content unavailable: " + error; }
std::string failedToAddOutput(const std::string& error) { return "failed to add audio output: " + error; }
std::string failedToStartCapture(const std::string& error) { return "failed to start capture: " + error; }
std::string captureStopped(const std::string& error) { return "capture stopped: " + error; }

std::string virtualDeviceRequired(const std::string& currentInput) {
    return "macOS 13 requires a virtual system-audio device. Set Sound Input to BlackHole 2ch and keep Sound "
           "Output on your speaker, then restart PC Loudnest Sender. Current input: " +
           currentInput;
}
// Like the other input queue failures below, names the call that failed and gives its status as a
// bare decimal number, without a description.
std::string inputQueueNewFailed(PlatformStatus status) {
    return "AudioQueueNewInput failed: " + std::to_string(status);
}
std::string inputQueueCurrentDeviceFailed(PlatformStatus status) {
    return "AudioQueueSetProperty CurrentDevice failed: " + std::to_string(status);
}
std::string inputQueueAllocateFailed(PlatformStatus status) {
    return "AudioQueueAllocateBuffer failed: " + std::to_string(status);
}
std::string inputQueueEnqueueFailed(PlatformStatus status) {
    return "AudioQueueEnqueueBuffer failed: " + std::to_string(status);
}
std::string inputQueueStartFailed(PlatformStatus status) { return "AudioQueueStart failed: " + std::to_string(status); }

std::string restoredSpeakerOutput(const std::string& name) { return "ok: restored PC speaker output " + name; }

std::string startingDisplayCapture(std::size_t displays, std::size_t windows, std::size_t apps) {
    return "ok: starting display capture displays=" + std::to_string(displays) + " windows=" +
           std::to_string(windows) + " apps=" + std::to_string(apps);
}

// The format goes last because its text may hold spaces, as "converted Float32 PCM" does: it runs
// to the end of the line, while the counters before it are single numbers.
std::string screenCaptureProgress(std::int64_t screenFrames, std::int64_t audioBuffers, std::int64_t audioBytes,
                                  std::string_view format) {
    return counters("ok: screenFrames=", screenFrames, " audioBuffers=", audioBuffers) +
           " audioBytes=" + std::to_string(audioBytes) + " format=" + std::string(format);
}

// Keeps the counters of screenCaptureProgress in the same order, with conversionError= where that
// line has format=. The error is free text, so it too comes last.
std::string screenCaptureConversionError(std::int64_t screenFrames, std::int64_t audioBuffers,
                                         std::int64_t audioBytes, const std::string& error) {
    return counters("ok: screenFrames=", screenFrames, " audioBuffers=", audioBuffers) +
           " audioBytes=" + std::to_string(audioBytes) + " conversionError=" + error;
}

// With "BlackHole 2ch" and "Speakers" the line ends in "input BlackHole 2ch, restored output
// Speakers"; without a restored output it stops after the input's name.
std::string selectedVirtualInput(const std::string& name, const std::optional<std::string>& restoredOutput) {
    std::string line = "ok: selected virtual system-audio input " + name;
    if (restoredOutput) line += ", restored output " + *restoredOutput;
    return line;
}

std::string openingVirtualInputDevice(const std::string& name) { return "ok: opening virtual input device " + name; }

// Rate and channel count are fixed text, not read from the device, so they must be changed by hand
// if the recorded format changes.
std::string inputFormatDescription(const std::string& deviceName) {
    return deviceName + " " + "48000" + "Hz " + "2" + "ch CoreAudio input";
}

std::string inputCaptureProgress(std::int64_t inputBuffers, std::int64_t audioBytes, const std::string& format) {
    return counters("ok: inputBuffers=", inputBuffers, " audioBytes=", audioBytes) + " format=" + format;
}

std::string inputCaptureEnqueueError(std::int64_t inputBuffers, std::int64_t audioBytes, PlatformStatus status) {
    return counters("ok: inputBuffers=", inputBuffers, " audioBytes=", audioBytes) +
           " enqueueError=" + std::to_string(status);
}

// Carries its own line feed, unlike the two messages after it.
std::string senderFailedToStart(const std::string& error) { return "PC Loudnest Sender failed to start: " + error + "\n"; }
std::string captureFailed(const std::string& message) { return "macOS capture failed: " + message; }
std::string senderExited(int status) { return "loudnest-sender exited: " + std::to_string(status); }

}  // namespace loudnest::capture::lines
