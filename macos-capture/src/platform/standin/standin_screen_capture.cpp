/*
 * Plays the part of the screen-capture service and its streams, with answers set in public fields
 * beforehand. The service answers the content request at once or holds it until told, then makes
 * streams and keeps them so that a test can reach them. A stream records its outputs and answers
 * the start request in the same two ways. Delivered buffers travel through each matching output's
 * queue to its receiver, while a stop with an error goes straight to the delegate.
 */
#include "platform/standin/standin_screen_capture.h"

namespace loudnest::capture::standin {

std::optional<PlatformError> StandinCaptureStream::addStreamOutput(std::weak_ptr<StreamOutput> output,
                                                                   StreamOutputType type,
                                                                   std::shared_ptr<SerialQueue> queue) {
    // A scripted failure returns before the output is recorded, so that output gets no buffers.
    // Failures are kept per type, so audio can fail while screen succeeds.
    if (const auto failure = addOutputFailures.find(type); failure != addOutputFailures.end()) return failure->second;
    std::lock_guard lock(mutex_);
    outputs_.push_back({std::move(output), type, std::move(queue)});
    return std::nullopt;
}

void StandinCaptureStream::startCapture(std::function<void(std::optional<PlatformError>)> completion) {
    {
        std::lock_guard lock(mutex_);
        startRequested_ = true;
        if (holdStartCompletion) {
            startCompletion_ = std::move(completion);
            return;
        }
    }
    // Called after the lock is released, because the completion may call back into this stream and
    // the mutex is not recursive.
    completion(startFailure);
}

void StandinCaptureStream::completeStart() {
    std::function<void(std::optional<PlatformError>)> completion;
    {
        std::lock_guard lock(mutex_);
        completion = std::move(startCompletion_);
        // A moved-from function has an unspecified value, so it is cleared explicitly; a second
        // call then finds nothing to run.
        startCompletion_ = nullptr;
    }
    if (completion) completion(startFailure);
}

void StandinCaptureStream::deliver(StreamOutputType type, StandinSampleBuffer sampleBuffer) {
    const auto shared = std::make_shared<const StandinSampleBuffer>(std::move(sampleBuffer));
    for (const Output& output : outputs()) {
        if (output.type != type) continue;
        // The queued work holds the stream and the one shared buffer alive until it has run, since
        // the receiver gets both by reference. The receiver is held weakly, so a buffer for one
        // that has gone is dropped. Taking shared_from_this requires the stream to be owned by a
        // shared_ptr.
        output.queue->async([self = shared_from_this(), weak = output.output, shared, type] {
            if (const auto receiver = weak.lock()) receiver->didOutputSampleBuffer(*self, *shared, type);
        });
    }
}

void StandinCaptureStream::stopWithError(const PlatformError& error) {
    if (const auto receiver = delegate.lock()) receiver->didStopWithError(*this, error);
}

std::vector<StandinCaptureStream::Output> StandinCaptureStream::outputs() const {
    std::lock_guard lock(mutex_);
    return outputs_;
}

bool StandinCaptureStream::startRequested() const {
    std::lock_guard lock(mutex_);
    return startRequested_;
}

void StandinScreenCapture::getShareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly,
                                               ContentHandler handler) {
    ++contentRequests;
    requestedExcludingDesktopWindows = excludingDesktopWindows;
    requestedOnScreenWindowsOnly = onScreenWindowsOnly;
    if (holdContentRequest) {
        // Only one handler is held; a second held request replaces the first.
        heldHandler_ = std::move(handler);
        return;
    }
    handler(content, contentError);
}

void StandinScreenCapture::completeContentRequest() {
    // The handler is taken out before it runs, so it may issue a new request that is held in turn.
    // It gets the content and error as they are now, not as they were at the request.
    auto handler = std::move(heldHandler_);
    heldHandler_ = nullptr;
    if (handler) handler(content, contentError);
}

std::shared_ptr<CaptureStream> StandinScreenCapture::makeStream(const ContentFilter& filter,
                                                                const StreamConfiguration& configuration,
                                                                std::weak_ptr<StreamDelegate> delegate) {
    auto stream = std::make_shared<StandinCaptureStream>();
    stream->filter = filter;
    stream->configuration = configuration;
    stream->delegate = std::move(delegate);
    // Runs once the stream's fields are filled in but before the caller gets it, so failures
    // scripted here are in place for its first addStreamOutput.
    if (prepareStream) prepareStream(*stream);
    streams.push_back(stream);
    return stream;
}

std::shared_ptr<const ShareableContent> StandinScreenCapture::contentWithDisplays(std::size_t displays,
                                                                                   std::int64_t width,
                                                                                   std::int64_t height) {
    auto content = std::make_shared<ShareableContent>();
    for (std::size_t i = 0; i < displays; ++i) {
        // Numbering starts at 1, so two displays get 1 and 2, both of the same size; zero displays
        // give an empty list.
        content->displays.push_back({static_cast<std::uint32_t>(i + 1), width, height});
    }
    content->windowCount = 7;
    content->applicationCount = 4;
    return content;
}

}  // namespace loudnest::capture::standin
