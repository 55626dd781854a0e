#pragma once

#include <pulse/stream.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "backends/pulse/pulse_connection.hpp"
#include "common/capture_state.hpp"
#include "common/error.hpp"
#include "common/stream_format.hpp"

namespace loudnest::helper {

// Records one source of the sound server as interleaved float32, 48000 Hz, stereo, in
// fragments of a few milliseconds, and keeps the audio coming when the server goes away:
// silence at real-time pace from the moment audio stops until a new recording delivers
// (also at the start and after a move to another source), and a new connection every retry
// interval while the server is away.
// Sound servers restart on configuration changes and device switches; a reader downstream
// must see neither an end nor a stall.
//
// Threads: audio arrives on the connection's loop thread, silence on the pacer thread;
// `deliver` is never called on two at once. The supervisor thread connects, reconnects and
// follows the default output. No callback runs once the destructor has returned.
class PulseRecorder {
public:
    struct Target {
        enum class Kind {
            // The monitor of whichever sink is the default output, followed when it changes.
            DefaultMonitor,
            // The default input source.
            DefaultSource,
            // The inputs of the device with this name: a sink's monitor, or a source.
            Device,
        };
        Kind kind = Kind::DefaultMonitor;
        std::string device_name;
    };

    struct Timing {
        // The size of the pieces the server hands over, and of the silence while it is away.
        std::chrono::milliseconds fragment{10};
        std::chrono::milliseconds retry_every{100};
        // Also the limit for the first connection.
        std::chrono::milliseconds connect_timeout{2000};
        // Away this long and the recorder gives up; never without a give_up callback.
        std::chrono::milliseconds give_up_after{10000};
    };

    using Deliver = std::function<void(std::span<const float> pcm)>;
    using GiveUp = std::function<void(const Error& error)>;
    // What is recorded (Recording), and the server going (ServerGone) and coming back (ServerBack).
    using Report = std::function<void(const CaptureState& state)>;

    PulseRecorder(std::string client_name, Target target, Deliver deliver, Report report, GiveUp give_up,
                  Timing timing);
    ~PulseRecorder();
    PulseRecorder(const PulseRecorder&) = delete;
    PulseRecorder& operator=(const PulseRecorder&) = delete;

    // Connects and starts recording; an error when no server answers or the target is missing.
    // Called once.
    Result<void> start();

    // What is recorded now, as users read it: "the monitor of {sink}", or a source's name.
    std::string recording() const;

private:
    // Connects when needed, finds the source and opens a stream on it. Supervisor only.
    struct Source {
        std::string name;
        // As users read it.
        std::string what;
    };

    Result<void> establish();
    std::optional<Source> resolve_source(std::string& missing);
    Result<void> open_stream(const Source& source);
    // Moves to the new default output's monitor when it changed. Supervisor only.
    Result<void> follow_default_output();
    // With the pulse lock held.
    void close_stream();
    void mark_lost();
    // Starts (or continues) the silence; with mutex_ held.
    void start_silence();
    void deliver_audio(std::span<const float> samples);
    void deliver_silence(std::size_t frames);

    void supervise();
    void pace_silence();

    static void stream_state_changed(pa_stream* stream, void* self);
    static void stream_readable(pa_stream* stream, std::size_t bytes, void* self);
    static void server_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self);

    const Target target_;
    const Deliver deliver_;
    const Report report_;
    const GiveUp give_up_;
    const Timing timing_;
    std::mutex deliver_mutex_;

    // Between the loop's callbacks, the supervisor and the pacer.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool lost_ = false;
    bool default_changed_ = false;
    // Set from the moment audio stops (the server went, a new recording began) until the
    // first audio of the new recording; silence fills the time between.
    std::optional<std::chrono::steady_clock::time_point> away_since_;
    // awaySince_ is set; read without the lock on every fragment.
    std::atomic<bool> away_{false};
    std::string last_error_;

    // Under the pulse lock.
    pa_stream* stream_ = nullptr;
    bool stream_ready_ = false;
    // The loop thread's gathering of what is readable.
    std::vector<float> read_buffer_;
    // Supervisor only (and start, before it runs).
    std::string recorded_source_;
    mutable std::mutex recording_mutex_;
    std::string recording_;

    // The destructor joins the threads and closes the stream before the connection goes.
    std::unique_ptr<PulseConnection> connection_;
    std::thread supervisor_;
    std::thread pacer_;
};

}  // namespace loudnest::helper
