/*
 * Keeps the figures of one receiver's connection and copies them out for display. The sending side
 * adds to atomic counters, reports are stored under a small lock, and `view` joins both with the
 * fixed facts of the handshake. The end reason is a single atomic that starts as "none" and can be
 * set once.
 */
#include "service/receivers/receiver_record.hpp"

#include "core/stream_format.hpp"

namespace loudnest {

std::string_view end_reason_text(EndReason reason) {
    switch (reason) {
        case EndReason::PeerClosed: return "peer closed";
        case EndReason::Lag: return "lag";
        case EndReason::StuckSend: return "stuck send";
        case EndReason::ServerStop: return "server stop";
        case EndReason::NewPairingCode: return "new pairing code";
        case EndReason::Flood: return "flood";
    }
    return "unknown";
}

ReceiverRecord::ReceiverRecord(std::uint64_t id, ReceiverPeer peer, std::uint64_t pairing_generation,
                               std::uint64_t start_sequence, Closer closer)
    : id_(id),
      peer_(std::move(peer)),
      pairing_generation_(pairing_generation),
      start_sequence_(start_sequence),
      closer_(std::move(closer)) {}

// Swaps the reason in only while none is set. If Lag comes first and PeerClosed second, the second
// call returns false and Lag stays. Relaxed order is enough, as no other data is published through
// the reason.
bool ReceiverRecord::set_end_reason(EndReason reason) noexcept {
    std::uint8_t expected = NO_REASON;
    return reason_.compare_exchange_strong(expected, static_cast<std::uint8_t>(reason), std::memory_order_relaxed);
}

EndReason ReceiverRecord::end_reason() const noexcept {
    const std::uint8_t reason = reason_.load(std::memory_order_relaxed);
    return reason == NO_REASON ? EndReason::ServerStop : static_cast<EndReason>(reason);
}

void ReceiverRecord::set_report(const ListenerReport& report) {
    const auto now = std::chrono::steady_clock::now();
    // The report and its time change under one lock, so a snapshot cannot pair a new report with
    // an old time.
    std::lock_guard lock(report_mutex_);
    report_ = report;
    report_at_ = now;
}

ReceiverView ReceiverRecord::view(std::uint64_t newest_sequence, std::chrono::steady_clock::time_point now) const {
    // Read once and reused, so that the count shown and the backlog agree while sending goes on.
    const std::uint64_t chunks = chunks_sent();
    const std::uint64_t reached = start_sequence_ + chunks;
    // Start 100 with 40 sent reaches 140; at newest 150 the receiver is 10 chunks behind, or 200
    // ms with 20 ms chunks. The comparison keeps the unsigned difference from wrapping when
    // `newest_sequence` is the smaller, as with the 0 passed for an ended connection.
    const std::uint64_t behind = newest_sequence > reached ? newest_sequence - reached : 0;
    std::optional<ListenerReport> report;
    std::chrono::steady_clock::time_point report_at;
    {
        std::lock_guard lock(report_mutex_);
        report = report_;
        report_at = report_at_;
    }
    const auto connected_for = std::chrono::duration_cast<std::chrono::milliseconds>(now - connected_steady_);
    const std::uint64_t bytes = bytes_sent();
    // 48000 bytes in 2500 ms give 19200 per second. A connection less than a millisecond old gives
    // 0 and avoids a division by zero.
    const std::uint64_t per_second =
        connected_for.count() > 0 ? bytes * 1000 / static_cast<std::uint64_t>(connected_for.count()) : 0;
    return ReceiverView{
        .id = id_,
        .address = peer_.address,
        .port = peer_.port,
        .user_agent = peer_.user_agent,
        .connected_at = connected_at_,
        .connected_for = connected_for,
        .chunks_sent = chunks,
        .bytes_sent = bytes,
        .backlog_ms = behind * static_cast<std::uint64_t>(CHUNK_DURATION.count()),
        .timed = peer_.timed,
        .codec = std::string(listen_codec_name(peer_.codec)),
        .bytes_per_second = per_second,
        .report = report,
        .report_age = report ? std::chrono::duration_cast<std::chrono::milliseconds>(now - report_at)
                             : std::chrono::milliseconds{0},
        .end_reason = std::nullopt,
        .ended_ago = {},
    };
}

}  // namespace loudnest
