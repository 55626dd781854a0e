#include "audio/device_source.hpp"

#include "audio/device_forwarder.hpp"
#include "audio/device_handover.hpp"

#include <RtAudio.h>

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace loudnest {
namespace {

void set_source(SharedStats& stats, std::string text) {
    update_stats(stats, [&](AudioSourceStats& s) { s.source = std::move(text); });
}

// What the callbacks share with the device thread. The callbacks touch only `handover`
// and `stream_failed`; chunking, statistics and the queue belong to the device thread.
struct Capture {
    unsigned channels;
    // PulseAudio's stream never comes back from a read error, and the library then
    // hands over its last block again and again in a tight loop: such a stream is
    // ended (not restarted) at the first error, on the audio thread itself.
    bool errors_end_stream = false;
    std::atomic<bool> stream_failed{false};
    // About a second of audio: the device thread drains it every block.
    DeviceHandover handover{SAMPLE_RATE};
};

template <class Sample>
int on_block(void* /*output*/, void* input, unsigned int frames, double /*time*/, RtAudioStreamStatus /*status*/,
             void* user) {
    auto& capture = *static_cast<Capture*>(user);
    if (capture.errors_end_stream && capture.stream_failed.load()) return 2;  // abort the stream
    if (input == nullptr) return 0;
    capture.handover.push(static_cast<const Sample*>(input), frames, capture.channels);
    return 0;
}

// The library's error callback carries no context; one device stream runs per
// process, and its capture outlives the stream (cleared after it is closed).
std::atomic<Capture*> current_capture{nullptr};

void on_stream_error(RtAudioError::Type type, const std::string& text) {
    if (type == RtAudioError::DEBUG_WARNING) return;
    if (Capture* capture = current_capture.load()) {
        capture->handover.report_error("input stream error: " + text);
        capture->stream_failed.store(true);
    }
}

// The device thread's part while the stream runs: cuts what the callback handed over into
// chunks and offers them, until the source is released.
void forward_chunks(Capture& capture, SourceSender& tx, SharedStats& stats) {
    DeviceForwarder forwarder(capture.handover, tx, stats);
    for (;;) {
        pollfd fds[2] = {{capture.handover.ready_fd(), POLLIN, 0}, {tx.closed_fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
        if (fds[0].revents != 0) forwarder.forward_waiting();
    }
}

// The default host: PulseAudio when built in, as it knows the desktop's default
// source and its rate; otherwise the first other backend that has any device.
std::unique_ptr<RtAudio> open_default_host() {
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    std::vector<RtAudio::Api> order;
    for (RtAudio::Api api : apis) {
        if (api == RtAudio::LINUX_PULSE) order.insert(order.begin(), api);
        else if (api != RtAudio::RTAUDIO_DUMMY) order.push_back(api);
    }
    for (RtAudio::Api api : order) {
        try {
            auto host = std::make_unique<RtAudio>(api);
            host->showWarnings(false);
            if (host->getDeviceCount() > 0) return host;
        } catch (const RtAudioError&) {}
    }
    return nullptr;
}

struct DefaultInput {
    std::string name;
    std::optional<RtAudio::DeviceInfo> info;
    std::string error;
};

DefaultInput read_default_input(RtAudio& host, unsigned int device) {
    DefaultInput input{"default input", std::nullopt, {}};
    try {
        RtAudio::DeviceInfo info = host.getDeviceInfo(device);
        if (!info.name.empty()) input.name = info.name;
        if (info.probed) input.info = std::move(info);
        else input.error = "the device could not be probed";
    } catch (const RtAudioError& e) {
        input.error = e.getMessage();
    }
    return input;
}

template <class Sample>
RtAudioCallback callback_for() {
    return &on_block<Sample>;
}

RtAudioCallback callback_for(DeviceSampleFormat format) {
    switch (format) {
        case DeviceSampleFormat::F32: return callback_for<float>();
        case DeviceSampleFormat::I16: return callback_for<std::int16_t>();
    }
    return nullptr;
}

RtAudioFormat library_format(DeviceSampleFormat format) {
    return format == DeviceSampleFormat::F32 ? RTAUDIO_FLOAT32 : RTAUDIO_SINT16;
}

}  // namespace

ChosenFormat choose_sample_format(unsigned long native_formats) {
    const auto chosen = [](DeviceSampleFormat format) {
        return ChosenFormat{format, std::string(format_name(format))};
    };
    if (native_formats & RTAUDIO_FLOAT32) return chosen(DeviceSampleFormat::F32);
    if (native_formats & RTAUDIO_SINT16) return chosen(DeviceSampleFormat::I16);
    if (native_formats & RTAUDIO_FLOAT64) return {std::nullopt, "F64"};
    if (native_formats & RTAUDIO_SINT32) return {std::nullopt, "I32"};
    if (native_formats & RTAUDIO_SINT24) return {std::nullopt, "I24"};
    if (native_formats & RTAUDIO_SINT8) return {std::nullopt, "I8"};
    return {std::nullopt, "unknown"};
}

Result<void> run_device_source(SourceSender tx, StatsHandle stats) {
    update_stats(*stats, [](AudioSourceStats& s) {
        s.source = "device: opening default input device";
        s.running = false;
        s.last_error.reset();
    });
    std::unique_ptr<RtAudio> host = open_default_host();
    set_source(*stats, "device: resolving default input device");
    if (!host) return Error("no default input device available");
    const unsigned int device = host->getDefaultInputDevice();

    DefaultInput input = read_default_input(*host, device);
    set_source(*stats, "device: opening " + input.name);
    if (!input.info) return Error("failed to read default input config", input.error);
    const RtAudio::DeviceInfo& info = *input.info;
    if (info.inputChannels == 0) return Error("no default input device available");

    const unsigned int rate = info.preferredSampleRate;
    const unsigned int channels = info.inputChannels;
    const ChosenFormat chosen = choose_sample_format(info.nativeFormats);
    update_stats(*stats, [&](AudioSourceStats& s) {
        s.source = "device: " + input.name + " (" + std::to_string(rate) + "Hz " + std::to_string(channels) + "ch " +
                   chosen.name + ")";
        s.running = true;
        s.last_error.reset();
        if (rate != SAMPLE_RATE) {
            s.last_error = "input device is " + std::to_string(rate) + "Hz; best result needs " +
                           std::to_string(SAMPLE_RATE) + "Hz";
        }
    });
    if (!chosen.format) return Error("unsupported input sample format: " + chosen.name);

    // Declared before the stream is opened, so that it outlives the stream and its callbacks.
    Capture capture{channels, host->getCurrentApi() == RtAudio::LINUX_PULSE};
    RtAudio::StreamParameters parameters;
    parameters.deviceId = device;
    parameters.nChannels = channels;
    unsigned int block_frames = DEVICE_BLOCK_FRAMES;
    try {
        host->openStream(nullptr, &parameters, library_format(*chosen.format), rate, &block_frames,
                         callback_for(*chosen.format), &capture, nullptr, &on_stream_error);
    } catch (const RtAudioError& e) {
        return Error(e.getMessage());
    }

    current_capture.store(&capture);
    Result<void> outcome;
    try {
        host->startStream();
    } catch (const RtAudioError& e) {
        outcome = Error("failed to start input stream", e.getMessage());
    }
    // Some backends report a failed start through the error callback alone.
    if (outcome && !host->isStreamRunning()) outcome = Error("failed to start input stream");
    if (outcome) forward_chunks(capture, tx, *stats);
    try {
        host->closeStream();
    } catch (const RtAudioError&) {}
    current_capture.store(nullptr);
    return outcome;
}

}  // namespace loudnest
