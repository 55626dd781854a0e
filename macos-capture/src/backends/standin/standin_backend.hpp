#pragma once

// A scripted backend for tests that plays the macOS path: ScreenCaptureKit's steps and audio
// queue's for the two captures, with their words, and a device list with defaults. Tests set
// what each step answers, then drive the running capture as the platform's threads would.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/capture_backend.hpp"

namespace loudnest::helper {

class StandinBackend final : public CaptureBackend {
public:
    // Devices, in order; default-device changes are applied and recorded.
    std::vector<AudioDevice> device_list;
    bool devices_readable = true;
    std::map<DeviceRole, std::string> defaults;
    std::vector<std::pair<DeviceRole, std::string>> default_changes;

    // System audio: what the content request and the stream answer.
    std::optional<std::string> content_error;
    bool no_content = false;
    std::int64_t displays = 1;
    std::int64_t windows = 7;
    std::int64_t apps = 4;
    std::optional<std::string> add_output_error;
    std::optional<std::string> start_error;

    // Input device: the audio queue's status for each step.
    std::int32_t new_input_status = 0;
    bool new_input_returns_no_queue = false;
    std::int32_t set_device_status = 0;
    std::int32_t allocate_status = 0;
    std::int32_t enqueue_status = 0;
    std::int32_t start_status = 0;

    // An output-only device with a settable volume.
    static AudioDevice speaker(std::string id, std::string name);
    // A device with inputs and outputs and no volume control.
    static AudioDevice loopback(std::string id, std::string name, std::optional<std::string> unique_id);

    CaptureWords words() const override { return CaptureWords::MacOs; }
    Result<std::unique_ptr<CaptureStream>> start(const CaptureTarget& target, CaptureCallbacks callbacks) override;
    Result<std::vector<AudioDevice>> devices() override;
    Result<std::optional<std::string>> default_device(DeviceRole role) override;
    Result<void> set_default_device(DeviceRole role, const std::string& id) override;

    // The running capture, from any thread; nothing happens when none runs.
    void deliver_screen_frame();
    // One converted audio sample buffer.
    void deliver_audio(const std::vector<float>& samples);
    // One audio sample buffer that failed to convert, with the platform's text for why.
    void fail_conversion(const std::string& error);
    void stop_with_error(const std::string& error);
    // One filled queue buffer, handed back with `enqueue_status`; a failed hand-back takes it
    // out of the rotation of three, and with none left nothing more arrives.
    void deliver_input(const std::vector<float>& samples, std::int32_t enqueue_status = 0);

    // What the last start was asked for.
    std::optional<CaptureTarget> last_target;
    bool running() const;

private:
    class Stream;

    mutable std::mutex mutex_;
    Stream* running_ = nullptr;
};

}  // namespace loudnest::helper
