#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/capture_state.hpp"
#include "engine/capture_backend.hpp"
#include "engine/frame_writer.hpp"
#include "engine/helper_process.hpp"
#include "engine/output.hpp"
#include "engine/status_ticker.hpp"

namespace loudnest::helper {

enum class CaptureKind {
    // What the computer plays.
    SystemAudio,
    // A loopback input device, made the default input first.
    InputDevice,
};

// The name the input-device capture's standard error lines begin with.
inline constexpr std::string_view INPUT_CAPTURE_NAME = "loudnest-input-device-capture";

// Each state the capture reports, its fatal failure included (as CaptureFailed).
using StatusCallback = std::function<void(const CaptureState& state)>;

// The helper's own part of a capture, on any backend: writes what the backend records to the
// output sanitized, in whole frames; counts buffers and bytes; reports the backend's states
// with those counters and a progress line every tick; ends the process on a fatal failure
// ("{name}: {message}" on standard error, CaptureFailed to `on_status`, exit status 1).
//
// Threads: start on the main thread; audio and events on the backend's threads; ticks on the
// ticker's. Destroying it stops the ticks, then the backend's stream, synchronously: nothing
// is written to the output once the destructor has returned.
class CaptureEngine {
public:
    // Without `tick_every` ticks come only through tick(): tests drive them.
    CaptureEngine(CaptureBackend& backend, CaptureKind kind, Output& output, HelperProcess process,
                  StatusCallback on_status, std::optional<std::chrono::milliseconds> tick_every);
    ~CaptureEngine();
    CaptureEngine(const CaptureEngine&) = delete;
    CaptureEngine& operator=(const CaptureEngine&) = delete;

    // Called once. Returns when the backend's start has; a failure has then been reported.
    void start();
    // One progress line, once the capture has started.
    void tick();

private:
    void start_input_device();
    void begin(const CaptureTarget& target);
    void handle_pcm(std::span<const float> samples);
    void handle_event(const CaptureEvent& event);
    void started();
    void report(const CaptureState& state) const;
    // With the engine's counters in the state's counter fields.
    CaptureState with_counters(CaptureState state) const;
    void fail(const std::string& message);

    CaptureBackend& backend_;
    const CaptureKind kind_;
    const HelperProcess process_;
    const StatusCallback on_status_;
    const std::optional<std::chrono::milliseconds> tick_every_;
    // The backend's audio thread only.
    FrameWriter writer_;
    std::atomic<std::int64_t> buffers_{0};
    std::atomic<std::int64_t> bytes_{0};

    std::mutex mutex_;
    // Set once start has the stream; the ticker reads it until the destructor takes it.
    std::unique_ptr<CaptureStream> stream_;
    // Started came before the backend's start returned the stream.
    bool started_early_ = false;
    bool stopping_ = false;
    std::unique_ptr<StatusTicker> ticker_;
};

}  // namespace loudnest::helper
