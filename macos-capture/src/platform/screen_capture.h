#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dispatch.h"
#include "platform/platform_error.h"
#include "platform/sample_buffer.h"

namespace loudnest::capture {

struct CaptureDisplay {
    std::uint32_t displayID = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// What the system lets the helper capture right now.
struct ShareableContent {
    std::vector<CaptureDisplay> displays;
    std::size_t windowCount = 0;
    std::size_t applicationCount = 0;
};

// What a stream captures: one display, minus some windows.
struct ContentFilter {
    CaptureDisplay display;
    std::vector<std::uint32_t> excludedWindowIDs;
};

// A time as value / timescale seconds.
struct MediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = 0;
    bool operator==(const MediaTime&) const = default;
};

struct StreamConfiguration {
    std::int64_t width = 0;
    std::int64_t height = 0;
    MediaTime minimumFrameInterval;
    int queueDepth = 0;
    bool showsCursor = true;
    bool capturesAudio = false;
    int sampleRate = 0;
    int channelCount = 0;
    bool excludesCurrentProcessAudio = false;
};

// The numbers are the platform's.
enum class StreamOutputType : int { screen = 0, audio = 1 };

class CaptureStream;

// Receives what a stream captures, on the queue given when it was added.
class StreamOutput {
public:
    virtual ~StreamOutput() = default;
    virtual void didOutputSampleBuffer(CaptureStream& stream, const SampleBuffer& sampleBuffer,
                                       StreamOutputType type) = 0;
};

// Told when a stream stops on its own.
class StreamDelegate {
public:
    virtual ~StreamDelegate() = default;
    virtual void didStopWithError(CaptureStream& stream, const PlatformError& error) = 0;
};

// A stream capturing a display and the system's audio.
// It holds its outputs and delegate weakly: it never keeps its owner alive.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    virtual std::optional<PlatformError> addStreamOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type,
                                                         std::shared_ptr<SerialQueue> queue) = 0;
    // The completion runs once, on a thread of the platform's choosing.
    virtual void startCapture(std::function<void(std::optional<PlatformError>)> completion) = 0;
};

class ScreenCaptureService {
public:
    // Exactly one of content and error is set, unless the platform delivers neither.
    using ContentHandler =
        std::function<void(std::shared_ptr<const ShareableContent> content, std::optional<PlatformError> error)>;

    virtual ~ScreenCaptureService() = default;
    // The handler runs once, on a thread of the platform's choosing.
    virtual void getShareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly,
                                     ContentHandler handler) = 0;
    virtual std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                                      const StreamConfiguration& configuration,
                                                      std::weak_ptr<StreamDelegate> delegate) = 0;
};

}  // namespace loudnest::capture
