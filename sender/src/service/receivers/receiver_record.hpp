#pragma once

#include "core/receiver_view.hpp"
#include "service/broadcast/listen_codec.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace loudnest {

// Why a receiver's connection ended. Each has one text, used in the window, in
// /receivers and as the `reason` label of the metrics.
enum class EndReason : std::uint8_t { PeerClosed, Lag, StuckSend, ServerStop, NewPairingCode, Flood };
inline constexpr std::size_t END_REASON_COUNT = 6;

std::string_view end_reason_text(EndReason reason);

// Who connected, taken from the handshake.
struct ReceiverPeer {
    std::string address;
    std::uint16_t port = 0;
    std::string user_agent;
    bool timed = false;  // asked for the timed stream
    ListenCodec codec = ListenCodec::Pcm;
};

// One receiver's connection. Its writer counts what it sends through `sent`, on the
// audio road, with relaxed atomics only; snapshots read them from any thread. Ending
// is decided once: the first reason given wins.
class ReceiverRecord {
public:
    // Asks the connection to end for `reason`; runs on whatever thread calls `close`, so it
    // must only post to the connection's own executor.
    using Closer = std::function<void(EndReason)>;

    ReceiverRecord(std::uint64_t id, ReceiverPeer peer, std::uint64_t pairing_generation, std::uint64_t start_sequence,
                   Closer closer);

    // One chunk's frame went out whole: `frame_bytes` with its header.
    void sent(std::size_t frame_bytes) noexcept {
        chunks_.fetch_add(1, std::memory_order_relaxed);
        bytes_.fetch_add(frame_bytes, std::memory_order_relaxed);
    }

    // The latest report of a timed listener, from its connection's strand.
    void set_report(const ListenerReport& report);

    // Records why the connection ends, unless a reason is already set. True when this one was taken.
    bool set_end_reason(EndReason reason) noexcept;
    // True once a reason is set: the connection is ending.
    bool ending() const noexcept { return reason_.load(std::memory_order_relaxed) != NO_REASON; }
    // The reason set, or server stop when the connection went without one (its task was destroyed).
    EndReason end_reason() const noexcept;

    // Closes the connection from its own executor, with `reason` unless it already has one.
    void close(EndReason reason) const { closer_(reason); }

    std::uint64_t id() const { return id_; }
    std::uint64_t pairing_generation() const { return pairing_generation_; }
    std::uint64_t chunks_sent() const noexcept { return chunks_.load(std::memory_order_relaxed); }
    std::uint64_t bytes_sent() const noexcept { return bytes_.load(std::memory_order_relaxed); }

    // A copy for display. `newest_sequence` is the ring's count of chunks sent so far: the
    // receiver started at `start_sequence` and every chunk since is sent or still owed.
    ReceiverView view(std::uint64_t newest_sequence, std::chrono::steady_clock::time_point now) const;

private:
    static constexpr std::uint8_t NO_REASON = 0xff;

    const std::uint64_t id_;
    const ReceiverPeer peer_;
    const std::uint64_t pairing_generation_;
    const std::uint64_t start_sequence_;
    const std::chrono::system_clock::time_point connected_at_ = std::chrono::system_clock::now();
    const std::chrono::steady_clock::time_point connected_steady_ = std::chrono::steady_clock::now();
    const Closer closer_;
    std::atomic<std::uint64_t> chunks_{0};
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint8_t> reason_{NO_REASON};
    mutable std::mutex report_mutex_;  // a report every few seconds, and snapshots
    std::optional<ListenerReport> report_;
    std::chrono::steady_clock::time_point report_at_;
};

}  // namespace loudnest
