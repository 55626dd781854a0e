/*
 * Turns the service's figures into the lines of text the window shows, without drawing anything.
 * The functions keep no state and leave their arguments unchanged, so they can be called in any
 * order. A receiver's line is assembled from its device label, its connection time and, when it
 * has sent a report, its sync text. The room's line looks through the same live receivers for the
 * one that sets the delay.
 */
#include "gui/sender_window_text.hpp"

#include "core/device_label.hpp"
#include "core/number_text.hpp"
#include "core/stream_format.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace loudnest {
namespace {

// Wired and built-in outputs report 9 to 28 ms; Bluetooth earbuds 160 to 300.
constexpr double BLUETOOTH_LATENCY_MS = 100;

std::string three_decimals(float value) {
    char text[64];  // the largest float takes 43
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(value));
    return text;
}

std::string duration_text(std::chrono::milliseconds length) {
    // The cast drops the fraction: 59,999 ms reads "59 s", not "1 min 0 s".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length).count();
    if (seconds < 60) return std::to_string(seconds) + " s";
    if (seconds < 3600) return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    // From an hour on the seconds are left out: 3725 s gives 3725 / 3600 = 1 h and 62 % 60 = 2
    // min.
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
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

std::string receivers_count_line(std::size_t connected) {
    if (connected == 0) return "No receiver connected";
    return std::to_string(connected) + (connected == 1 ? " receiver connected" : " receivers connected");
}

std::string receiver_line(const ReceiverView& r) {
    std::string line = r.address + " · " + device_label(r.user_agent) + " · " + duration_text(r.connected_for);
    // An ended receiver stops here, so its codec, rate, backlog and sync are not shown.
    if (r.end_reason) return line + " · ended: " + *r.end_reason;
    line += " · " + r.codec + " " + format_size(r.bytes_per_second) + "/s";
    line += " · backlog " + std::to_string(r.backlog_ms) + " ms";
    if (r.report) line += " · " + sync_text(*r.report);
    return line;
}

std::string sync_text(const ListenerReport& report) {
    char number[32];
    // The cap keeps a huge error from stretching the line: 25000 ms reads "9999.9".
    std::snprintf(number, sizeof number, "%.1f", std::min(report.offset_error_ms, 9999.9));
    std::string text = std::string("sync ±") + number + " ms";
    if (report.holds_delay) return text;
    // Must come before the dereference below: a late listener may not say what delay it needs.
    if (!report.needed_delay_ms) return text + " (late)";
    // Rounded up so the text never names too short a delay: 180.2 ms reads 181, where rounding to
    // nearest would give 180.
    std::snprintf(number, sizeof number, "%.0f", std::ceil(*report.needed_delay_ms));
    return text + " (late: needs " + number + " ms)";
}

std::optional<std::string> room_delay_line(const ReceiversView& receivers) {
    const auto timed =
        std::find_if(receivers.live.begin(), receivers.live.end(), [](const auto& r) { return r.timed; });
    if (timed == receivers.live.end()) return std::nullopt;
    const RoomDelayView& room = receivers.room;
    std::string line = "방 지연 " + std::to_string(std::lround(room.delay_ms)) + " ms";
    // A fixed delay has no listener setting it, so neither a device nor the ceiling is mentioned.
    if (!room.automatic) return line + " (고정)";
    // If `set_by` is empty or its receiver is no longer in the live list, the search finds nothing
    // and the line goes on without a device.
    const auto setter = std::find_if(receivers.live.begin(), receivers.live.end(),
                                     [&](const auto& r) { return room.set_by && r.id == *room.set_by; });
    if (setter != receivers.live.end()) {
        line += " · " + device_label(setter->user_agent);
        // No browser names its output; one this slow is, on a phone, a Bluetooth one.
        if (setter->report && setter->report->output_latency_ms >= BLUETOOTH_LATENCY_MS) line += " (블루투스)";
    }
    if (!room.above_ceiling.empty())
        line += " · " + std::to_string(room.above_ceiling.size()) + "대는 상한 " +
                std::to_string(std::lround(room.ceiling_ms)) + " ms 초과";
    return line;
}

std::string server_stopped_line(std::string_view message) { return "Server stopped: " + std::string(message); }

// A peak of 1.2 fills the bar and no more, while `counters_line` still prints it as 1.200.
float peak_fraction(float peak_level) { return std::clamp(peak_level, 0.0f, 1.0f); }

}  // namespace loudnest
