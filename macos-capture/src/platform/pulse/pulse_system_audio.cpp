#include "platform/pulse/pulse_system_audio.h"

#include <mutex>
#include <vector>

#include "platform/pulse/pulse_sample_buffer.h"

namespace loudnest::capture::pulse {

namespace {

// Stands for the sound server's output in the content list: capture needs one entry to
// record from, and a display's size means nothing here.
constexpr std::uint32_t serverOutputDisplayID = 1;

}  // namespace

class PulseSystemAudioStream final : public CaptureStream, public std::enable_shared_from_this<PulseSystemAudioStream> {
public:
    PulseSystemAudioStream(std::weak_ptr<StreamDelegate> delegate, PulseRecorder::Timing timing)
        : delegate_(std::move(delegate)), timing_(timing) {}

    std::optional<PlatformError> addStreamOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type,
                                                 std::shared_ptr<SerialQueue> queue) override {
        // Screen outputs are kept out: no frames exist to give them.
        if (type != StreamOutputType::audio) return std::nullopt;
        std::lock_guard lock(mutex_);
        audioOutputs_.push_back({std::move(output), std::move(queue)});
        return std::nullopt;
    }

    // Completes on the calling thread once the first recording stream is open.
    void startCapture(std::function<void(std::optional<PlatformError>)> completion) override {
        recorder_ = std::make_unique<PulseRecorder>(
            "loudnest-macos-capture", PulseRecorder::Target{},
            [weak = weak_from_this()](std::span<const std::uint8_t> pcm) {
                if (const auto self = weak.lock()) self->deliver(pcm);
            },
            [weak = weak_from_this()](const PlatformError& error) {
                if (const auto self = weak.lock()) self->stopped(error);
            },
            timing_);
        auto error = recorder_->start();
        if (error) recorder_.reset();
        completion(std::move(error));
    }

private:
    struct AudioOutput {
        std::weak_ptr<StreamOutput> output;
        std::shared_ptr<SerialQueue> queue;
    };

    // On the recorder's threads: a copy goes to each audio output's queue.
    void deliver(std::span<const std::uint8_t> pcm) {
        const auto buffer = std::make_shared<const PulseSampleBuffer>(pcm);
        std::lock_guard lock(mutex_);
        for (const AudioOutput& audio : audioOutputs_) {
            audio.queue->async([weak = weak_from_this(), output = audio.output, buffer] {
                const auto self = weak.lock();
                const auto receiver = output.lock();
                if (self && receiver) receiver->didOutputSampleBuffer(*self, *buffer, StreamOutputType::audio);
            });
        }
    }

    void stopped(const PlatformError& error) {
        if (const auto delegate = delegate_.lock()) delegate->didStopWithError(*this, error);
    }

    const std::weak_ptr<StreamDelegate> delegate_;
    const PulseRecorder::Timing timing_;
    std::mutex mutex_;
    std::vector<AudioOutput> audioOutputs_;
    // Last: destroyed first, so no recorder thread reaches the fields above once they are gone.
    std::unique_ptr<PulseRecorder> recorder_;
};

void PulseSystemAudioService::getShareableContent(bool, bool, ContentHandler handler) {
    if (auto error = connection_.connect(timing_.connectTimeout)) return handler(nullptr, std::move(error));
    auto content = std::make_shared<ShareableContent>();
    content->displays.push_back({serverOutputDisplayID, 0, 0});
    handler(std::move(content), std::nullopt);
}

std::shared_ptr<CaptureStream> PulseSystemAudioService::makeStream(const ContentFilter&, const StreamConfiguration&,
                                                                  std::weak_ptr<StreamDelegate> delegate) {
    return std::make_shared<PulseSystemAudioStream>(std::move(delegate), timing_);
}

}  // namespace loudnest::capture::pulse
