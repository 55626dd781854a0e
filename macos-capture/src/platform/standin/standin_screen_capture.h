#pragma once

// A scripted screen-capture service. Tests set what the content request and the stream
// answer, then drive the stream: deliver sample buffers (through the output's queue, as the
// platform does) or stop it with an error.

#include <map>
#include <mutex>
#include <vector>

#include "platform/screen_capture.h"
#include "platform/standin/standin_sample_buffer.h"

namespace loudnest::capture::standin {

class StandinCaptureStream final : public CaptureStream, public std::enable_shared_from_this<StandinCaptureStream> {
public:
    struct Output {
        std::weak_ptr<StreamOutput> output;
        StreamOutputType type;
        std::shared_ptr<SerialQueue> queue;
    };

    ContentFilter filter;
    StreamConfiguration configuration;
    std::weak_ptr<StreamDelegate> delegate;
    // Scripted answers.
    std::map<StreamOutputType, PlatformError> addOutputFailures;
    std::optional<PlatformError> startFailure;
    bool holdStartCompletion = false;

    std::optional<PlatformError> addStreamOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type,
                                                 std::shared_ptr<SerialQueue> queue) override;
    void startCapture(std::function<void(std::optional<PlatformError>)> completion) override;

    // Runs a held start completion with the scripted answer.
    void completeStart();
    // Queues the buffer to every output of that type, on the output's queue.
    void deliver(StreamOutputType type, StandinSampleBuffer sampleBuffer);
    // Tells the delegate, on the calling thread, that the stream stopped.
    void stopWithError(const PlatformError& error);

    std::vector<Output> outputs() const;
    bool startRequested() const;

private:
    mutable std::mutex mutex_;
    std::vector<Output> outputs_;
    std::function<void(std::optional<PlatformError>)> startCompletion_;
    bool startRequested_ = false;
};

class StandinScreenCapture final : public ScreenCaptureService {
public:
    // Scripted answer to the content request.
    std::shared_ptr<const ShareableContent> content;
    std::optional<PlatformError> contentError;
    // Keeps the answer until completeContentRequest instead of answering at once.
    bool holdContentRequest = false;
    // Applied to each stream as it is made.
    std::function<void(StandinCaptureStream&)> prepareStream;

    void getShareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly, ContentHandler handler) override;
    std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                              std::weak_ptr<StreamDelegate> delegate) override;

    void completeContentRequest();

    int contentRequests = 0;
    bool requestedExcludingDesktopWindows = true;
    bool requestedOnScreenWindowsOnly = true;
    std::vector<std::shared_ptr<StandinCaptureStream>> streams;

    // A display of that size with a few windows and applications.
    static std::shared_ptr<const ShareableContent> contentWithDisplays(std::size_t displays, std::int64_t width = 1920,
                                                                       std::int64_t height = 1080);

private:
    ContentHandler heldHandler_;
};

}  // namespace loudnest::capture::standin
