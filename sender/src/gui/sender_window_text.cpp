#include "gui/sender_window_text.hpp"

#include "core/number_text.hpp"
#include "core/stream_format.hpp"

#include <algorithm>
#include <cstdio>

namespace loudnest {
namespace {

std::string three_decimals(float value) {
    char text[64];  // the largest float takes 43
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(value));
    return text;
}

}  // namespace

std::string address_line(std::string_view local_ip, std::uint16_t port) {
    return "PC address: " + std::string(local_ip) + ":" + std::to_string(port);
}

std::string audio_format_line() {
    return "Audio: " + std::string(CODEC) + ", " + std::to_string(SAMPLE_RATE) + " Hz, " + std::to_string(CHANNELS) +
           " channels, " + std::to_string(CHUNK_DURATION.count()) + " ms chunks";
}

std::string capture_state_line(bool running) { return running ? "Capturing audio" : "Capture is not running"; }

std::string counters_line(const AudioSourceStats& snapshot) {
    return std::to_string(snapshot.frames) + " frames, " + format_size(snapshot.bytes) + ", peak " +
           three_decimals(snapshot.peak_level) + ", rms " + three_decimals(snapshot.rms_level);
}

std::string server_stopped_line(std::string_view message) { return "Server stopped: " + std::string(message); }

float peak_fraction(float peak_level) { return std::clamp(peak_level, 0.0f, 1.0f); }

}  // namespace loudnest
