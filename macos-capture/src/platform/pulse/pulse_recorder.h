#pragma once

#include <pulse/stream.h>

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

#include "platform/platform_error.h"
#include "platform/pulse/pulse_connection.h"

namespace loudnest::capture::pulse {

// Records one source of the sound server as interleaved float32, 48000 Hz, stereo, in
// fragments of a few milliseconds, and keeps the audio coming when the server goes away:
// while it is away, silence at real-time pace, and a new connection every retry interval.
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
            defaultMonitor,
            // The default input source.
            defaultSource,
            // The inputs of the device with this name: a sink's monitor, or a source.
            device,
        };
        Kind kind = Kind::defaultMonitor;
        std::string deviceName;
    };

    struct Timing {
        std::chrono::milliseconds fragment{10};
        std::chrono::milliseconds retryEvery{100};
        // Also the limit for the first connection.
        std::chrono::milliseconds connectTimeout{2000};
        // Away this long and the recorder gives up; never when there is no giveUp callback.
        std::chrono::milliseconds giveUpAfter{10000};
    };

    static constexpr std::uint32_t sampleRate = 48000;
    static constexpr std::uint32_t bytesPerFrame = 8;

    using Deliver = std::function<void(std::span<const std::uint8_t> pcm)>;
    using GiveUp = std::function<void(const PlatformError& error)>;

    PulseRecorder(std::string clientName, Target target, Deliver deliver, GiveUp giveUp, Timing timing);
    ~PulseRecorder();
    PulseRecorder(const PulseRecorder&) = delete;
    PulseRecorder& operator=(const PulseRecorder&) = delete;

    // Connects and starts recording; an error when no server answers or the target is missing.
    // Called once.
    std::optional<PlatformError> start();

private:
    // Connects when needed, finds the source and opens a stream on it. Supervisor only.
    std::optional<PlatformError> establish();
    std::optional<std::string> resolveSource(std::string& missing);
    std::optional<PlatformError> openStream(const std::string& source);
    // Moves to the new default output's monitor when it changed. Supervisor only.
    std::optional<PlatformError> followDefaultOutput();
    // With the pulse lock held.
    void closeStream();
    void markLost();
    void deliverBytes(std::span<const std::uint8_t> bytes);
    void deliverSilence(std::size_t bytes);

    void supervise();
    void paceSilence();

    static void streamStateChanged(pa_stream* stream, void* self);
    static void streamReadable(pa_stream* stream, std::size_t bytes, void* self);
    static void serverEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self);

    const Target target_;
    const Deliver deliver_;
    const GiveUp giveUp_;
    const Timing timing_;
    std::mutex deliverMutex_;

    // Between the loop's callbacks, the supervisor and the pacer.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool lost_ = false;
    bool defaultChanged_ = false;
    std::optional<std::chrono::steady_clock::time_point> awaySince_;
    std::string lastError_;

    // Under the pulse lock.
    pa_stream* stream_ = nullptr;
    bool streamReady_ = false;
    // Supervisor only (and start, before it runs).
    std::string recordedSource_;

    // The destructor joins the threads and closes the stream before the connection goes.
    std::unique_ptr<PulseConnection> connection_;
    std::thread supervisor_;
    std::thread pacer_;
};

}  // namespace loudnest::capture::pulse
