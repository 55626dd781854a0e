/*
 * Plays a capture backend from values set beforehand. Starting walks through the steps of an input
 * queue or of a display capture, reports states on the way and returns an error at the first step
 * set to fail. On success the new stream is registered as the running one, and the delivery
 * methods push audio, errors or a stop through its callbacks. One mutex guards that registration
 * and is held during those deliveries, so a callback they run must not destroy the stream or call
 * a method that takes the mutex.
 */
#include "backends/standin/standin_backend.hpp"

#include <algorithm>

#include "engine/device_policy.hpp"

namespace loudnest::helper {

using namespace capture_state;

class StandinBackend::Stream final : public CaptureStream {
public:
    Stream(StandinBackend& backend, CaptureCallbacks callbacks, std::optional<std::string> input_name)
        : backend_(backend), callbacks_(std::move(callbacks)), input_name_(std::move(input_name)) {}

    // Waits for a delivery in progress, as deliveries hold the mutex while they call back;
    // afterwards none can reach this stream. The comparison keeps a newer stream registered when
    // an older one is destroyed after it.
    ~Stream() override {
        std::lock_guard lock(backend_.mutex_);
        if (backend_.running_ == this) backend_.running_ = nullptr;
    }

    CaptureState progress() const override {
        // The zeros, here and in the screen state, are places for the counters the engine keeps;
        // the frame count is the stream's own.
        if (input_name_) return InputProgress{0, 0, input_format(*input_name_)};
        return ScreenProgress{screen_frames.load(), 0, 0, false};
    }

    StandinBackend& backend_;
    const CaptureCallbacks callbacks_;
    // Set for an input-device capture: the device's name.
    const std::optional<std::string> input_name_;
    std::atomic<std::int64_t> screen_frames{0};
    std::atomic<int> buffers_in_rotation{3};
};

namespace {

// For example, "AudioQueueStart" with status -50 gives "AudioQueueStart failed: -50".
std::string status_text(const char* call, std::int32_t status) {
    return std::string(call) + " failed: " + std::to_string(status);
}

}  // namespace

AudioDevice StandinBackend::speaker(std::string id, std::string name) {
    return {std::move(id), std::move(name), "uid-" + name, false, true, true};
}

AudioDevice StandinBackend::loopback(std::string id, std::string name, std::optional<std::string> unique_id) {
    return {std::move(id), std::move(name), std::move(unique_id), true, true, false};
}

Result<std::unique_ptr<CaptureStream>> StandinBackend::start(const CaptureTarget& target, CaptureCallbacks callbacks) {
    last_target = target;
    const auto report = [&](CaptureState state) { callbacks.on_state(capture_event::Status{std::move(state)}); };
    std::unique_ptr<Stream> stream;

    if (const auto* input = std::get_if<InputDevice>(&target)) {
        report(OpeningInputQueue{});
        // A missing queue fails the step even when the status is 0; the message then ends in
        // "failed: 0".
        if (new_input_status != 0 || new_input_returns_no_queue) {
            return Error(status_text("AudioQueueNewInput", new_input_status));
        }
        // Choosing a device is a step only when a unique ID was given, so set_device_status has no
        // effect on a capture of the default input.
        if (input->unique_id && set_device_status != 0) {
            return Error(status_text("AudioQueueSetProperty CurrentDevice", set_device_status));
        }
        if (allocate_status != 0) return Error(status_text("AudioQueueAllocateBuffer", allocate_status));
        if (enqueue_status != 0) return Error(status_text("AudioQueueEnqueueBuffer", enqueue_status));
        if (start_status != 0) return Error(status_text("AudioQueueStart", start_status));
        report(InputProgress{0, 0, input_format(input->name)});
        // The callbacks are copied, not moved, because Started is still reported through them
        // below.
        stream = std::make_unique<Stream>(*this, callbacks, input->name);
    } else {
        // The user should go on hearing what is captured.
        if (const auto restored = restore_physical_output_if_needed(*this)) report(RestoredSpeakerOutput{*restored});
        report(RequestingContent{});
        if (content_error) return Error("shareable content unavailable", *content_error);
        if (no_content) return Error("no shareable content available");
        if (displays == 0) return Error("no display available for ScreenCaptureKit audio capture");
        report(StartingDisplayCapture{displays, windows, apps});
        if (add_output_error) return Error("failed to add audio output", *add_output_error);
        if (start_error) return Error("failed to start capture", *start_error);
        stream = std::make_unique<Stream>(*this, callbacks, std::nullopt);
    }
    {
        // Registered before Started goes out, so a delivery made from then on finds the stream.
        // The lock ends with this block, which leaves the Started callback free to use the
        // backend.
        std::lock_guard lock(mutex_);
        running_ = stream.get();
    }
    callbacks.on_state(capture_event::Started{});
    return std::unique_ptr<CaptureStream>(std::move(stream));
}

Result<std::vector<AudioDevice>> StandinBackend::devices() {
    if (!devices_readable) return Error("the device list cannot be read");
    return device_list;
}

Result<std::optional<std::string>> StandinBackend::default_device(DeviceRole role) {
    if (!devices_readable) return Error("the defaults cannot be read");
    const auto found = defaults.find(role);
    // A role without an entry is a success that holds no id, unlike unreadable devices, which are
    // an error.
    return found == defaults.end() ? std::optional<std::string>() : found->second;
}

Result<void> StandinBackend::set_default_device(DeviceRole role, const std::string& id) {
    // Recorded before the check, so a request refused for an unknown id is listed too, while the
    // defaults stay as they were.
    default_changes.emplace_back(role, id);
    const bool known =
        std::any_of(device_list.begin(), device_list.end(), [&](const AudioDevice& d) { return d.id == id; });
    if (!known) return Error("no device " + id);
    defaults[role] = id;
    return {};
}

void StandinBackend::deliver_screen_frame() {
    std::lock_guard lock(mutex_);
    if (running_ != nullptr) running_->screen_frames.fetch_add(1);
}

void StandinBackend::deliver_audio(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    if (running_ != nullptr) running_->callbacks_.on_pcm(samples);
}

void StandinBackend::fail_conversion(const std::string& error) {
    std::lock_guard lock(mutex_);
    if (running_ == nullptr) return;
    // The text goes out twice: in the event itself, and inside the state for whoever shows the
    // status.
    running_->callbacks_.on_state(
        capture_event::BufferFailed{error, ScreenConversionError{running_->screen_frames.load(), 0, 0, error}});
}

// The stream stays registered after this; running() turns false when the stream is destroyed.
void StandinBackend::stop_with_error(const std::string& error) {
    std::lock_guard lock(mutex_);
    if (running_ != nullptr) running_->callbacks_.on_state(capture_event::Stopped{Error("capture stopped", error)});
}

// The parameter hides the member of the same name, which belongs to the enqueue step of start.
// Three calls with a nonzero status take the rotation from 3 to 2, 1 and 0, and a fourth returns
// at once. Samples go out before the failure is counted, so the third buffer's audio still
// arrives.
void StandinBackend::deliver_input(const std::vector<float>& samples, std::int32_t enqueue_status) {
    std::lock_guard lock(mutex_);
    if (running_ == nullptr || running_->buffers_in_rotation.load() == 0) return;
    if (!samples.empty()) running_->callbacks_.on_pcm(samples);
    if (enqueue_status != 0) {
        running_->buffers_in_rotation.fetch_sub(1);
        running_->callbacks_.on_state(capture_event::Status{InputEnqueueError{0, 0, enqueue_status}});
    }
}

bool StandinBackend::running() const {
    std::lock_guard lock(mutex_);
    return running_ != nullptr;
}

}  // namespace loudnest::helper
