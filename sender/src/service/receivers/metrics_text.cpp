/*
 * Turns figures gathered by the caller into Prometheus text. A small writer appends a family's
 * help and type lines and then its samples to one string, so a family's samples must be written
 * before the next family starts. Process-wide figures come out on each call, except resident
 * memory, which like the families about single receivers appears when there is a value to show.
 * Nothing here locks or changes shared state, so the text is as current as its input.
 */
#include "service/receivers/metrics_text.hpp"

#include "service/broadcast/listen_codec.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

namespace loudnest {
namespace {

// Writes into the caller's string and remembers the name of the current family, so `family` has to
// come before `sample`. One family with two samples gives two heading lines and two value lines.
class MetricsWriter {
public:
    explicit MetricsWriter(std::string& out) : out_(out) {}

    MetricsWriter& family(std::string_view name, std::string_view type, std::string_view help) {
        // A view, not a copy: the characters must outlive the family's last `sample`. The callers
        // here pass string literals.
        name_ = name;
        out_.append("# HELP ").append(name).append(" ").append(help).append("\n");
        out_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
        return *this;
    }

    // Writes one line, such as name{receiver="7"} 0.25. The second label counts just when the
    // first is given, and without labels the braces are left out.
    void sample(double value, std::string_view label = {}, std::string_view label_value = {},
                std::string_view label2 = {}, std::string_view label2_value = {}) {
        out_.append(name_);
        // Label values here are fixed words and numbers: nothing to escape.
        if (!label.empty()) {
            out_.append("{").append(label).append("=\"").append(label_value).append("\"");
            if (!label2.empty()) out_.append(",").append(label2).append("=\"").append(label2_value).append("\"");
            out_ += '}';
        }
        out_ += ' ';
        append_value(value);
        out_ += '\n';
    }

private:
    void append_value(double value) {
        // The format spells these values NaN, +Inf and -Inf, while to_chars would write nan and
        // inf.
        if (std::isnan(value)) {
            out_ += "NaN";
        } else if (std::isinf(value)) {
            out_ += value > 0 ? "+Inf" : "-Inf";
        } else {
            char text[32];
            // Without a precision, to_chars gives the shortest text that reads back as the same
            // double, whatever the locale. That is at most 24 characters, so the buffer of 32
            // cannot run out and the error code needs no look.
            const auto end = std::to_chars(text, text + sizeof text, value).ptr;
            out_.append(text, end);
        }
    }

    std::string& out_;
    std::string_view name_;
};

}  // namespace

std::string render_metrics(const MetricsInput& in) {
    std::string out;
    out.reserve(2048);
    MetricsWriter w(out);
    // Prometheus values are doubles: a count is exact up to 2^53 and rounded beyond.
    const auto count = [](std::uint64_t n) { return static_cast<double>(n); };

    w.family("loudnest_chunks_captured_total", "counter", "Audio chunks of 20 ms taken from the source.")
        .sample(count(in.capture.frames));
    w.family("loudnest_captured_bytes_total", "counter", "Bytes of audio taken from the source.")
        .sample(count(in.capture.bytes));
    w.family("loudnest_source_running", "gauge", "1 while the audio source runs.").sample(in.capture.running ? 1 : 0);
    w.family("loudnest_source_peak_level", "gauge", "Peak sample level of the last chunk, 0 to 1.")
        .sample(in.capture.peak_level);
    w.family("loudnest_source_rms_level", "gauge", "RMS level of the last chunk, 0 to 1.").sample(in.capture.rms_level);
    w.family("loudnest_device_frames_dropped_total", "counter",
             "Input device frames lost before chunking because the device thread fell behind.")
        .sample(count(in.capture.device_frames_dropped));

    w.family("loudnest_receivers", "gauge", "Receivers connected now.").sample(count(in.receivers.live));
    w.family("loudnest_receivers_accepted_total", "counter", "Receivers whose WebSocket handshake was accepted.")
        .sample(count(in.receivers.accepted));
    w.family("loudnest_receivers_ended_total", "counter", "Receivers whose connection ended, by why.");
    // The index is the numeric value of the EndReason, so `ended` and END_REASON_COUNT must follow
    // the enum. A reason that has not occurred is written as 0, so its series exists from the
    // start.
    for (std::size_t i = 0; i < END_REASON_COUNT; ++i) {
        w.sample(count(in.receivers.ended[i]), "reason", end_reason_text(static_cast<EndReason>(i)));
    }
    w.family("loudnest_sent_chunks_total", "counter", "Audio chunks sent to receivers, all receivers together.")
        .sample(count(in.receivers.chunks_sent));
    w.family("loudnest_sent_bytes_total", "counter", "Bytes of audio frames sent to receivers, headers included.")
        .sample(count(in.receivers.bytes_sent));
    w.family("loudnest_handshakes_rejected_total", "counter", "WebSocket handshakes refused, by HTTP status.");
    for (std::size_t i = 0; i < COUNTED_REJECTIONS.size(); ++i) {
        // Slot i of `rejected` belongs to the status at i in COUNTED_REJECTIONS. The temporary
        // string lives until the call returns, and by then its text has been copied.
        w.sample(count(in.receivers.rejected[i]), "code", std::to_string(COUNTED_REJECTIONS[i]));
    }

    w.family("loudnest_receivers_by_codec", "gauge", "Receivers connected now, by what their chunk messages carry.");
    // Both codecs get a sample even at 0. The names come from the function that also fills the
    // view's codec, so the comparison below matches.
    for (const std::string_view codec : {listen_codec_name(ListenCodec::Pcm), listen_codec_name(ListenCodec::Opus)}) {
        double n = 0;
        for (const ReceiverView& r : in.live) n += r.codec == codec ? 1 : 0;
        w.sample(n, "codec", codec);
    }
    // With no receivers the family is skipped whole, so no heading stands without samples.
    if (!in.live.empty()) {
        w.family("loudnest_receiver_sent_bytes_per_second", "gauge",
                 "Bytes of chunk frames sent to a receiver per second, on average since it connected.");
        for (const ReceiverView& r : in.live) {
            w.sample(count(r.bytes_per_second), "receiver", std::to_string(r.id), "codec", r.codec);
        }
    }
    w.family("loudnest_opus_packets_encoded_total", "counter",
             "Chunks encoded as Opus, once each for every Opus listener together.")
        .sample(count(in.opus_packets_encoded));

    w.family("loudnest_listen_delay_seconds", "gauge", "How long after capture timed browser listeners play.")
        .sample(in.room.delay_ms / 1000);
    w.family("loudnest_listen_delay_automatic", "gauge", "1 while the room chooses its delay from its listeners.")
        .sample(in.room.automatic ? 1.0 : 0.0);
    // What each timed listener said last, by its id in /receivers; a family only when one
    // reported a value (an optional one may be missing).
    const auto reported = [&](std::string_view name, std::string_view help, std::string_view type, auto value) {
        bool any = false;
        for (const ReceiverView& r : in.live) {
            if (!r.report) continue;
            const std::optional<double> sample = value(*r.report);
            if (!sample) continue;
            // The exchange returns the old flag, so the heading comes before the first sample and
            // is not repeated: values from receivers 3 and 5 give one heading and two lines.
            if (!std::exchange(any, true)) w.family(name, type, help);
            w.sample(*sample, "receiver", std::to_string(r.id));
        }
    };
    reported("loudnest_receiver_sync_error_seconds",
             "How far from the room's target a timed listener plays, either way.", "gauge",
             [](const ListenerReport& r) { return r.offset_error_ms / 1000; });
    reported("loudnest_receiver_output_latency_seconds", "Output latency a timed listener allows for.", "gauge",
             [](const ListenerReport& r) { return r.output_latency_ms / 1000; });
    reported("loudnest_receiver_underruns_total", "Underruns a timed listener counted since it started playing.",
             "counter", [&](const ListenerReport& r) { return count(r.underruns); });
    reported("loudnest_receiver_holds_delay", "1 while a timed listener plays in time for the room's delay.", "gauge",
             [](const ListenerReport& r) { return r.holds_delay ? 1.0 : 0.0; });
    // A page that has not played long enough has no figure yet.
    reported("loudnest_receiver_needed_delay_seconds", "The shortest room delay a timed listener kept to lately.",
             "gauge", [](const ListenerReport& r) -> std::optional<double> {
                 if (!r.needed_delay_ms) return std::nullopt;
                 return *r.needed_delay_ms / 1000;
             });

    w.family("process_cpu_seconds_total", "counter", "User and system CPU time of the process.")
        .sample(in.process.cpu_seconds);
    // An unknown size leaves the family out, since a 0 would read as a measurement.
    if (in.process.resident_bytes) {
        w.family("process_resident_memory_bytes", "gauge", "Resident memory of the process.")
            .sample(count(*in.process.resident_bytes));
    }
    return out;
}

}  // namespace loudnest
