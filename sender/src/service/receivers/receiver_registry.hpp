#pragma once

#include "core/receiver_view.hpp"
#include "service/receivers/receiver_record.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace loudnest {

inline constexpr std::size_t ENDED_RECEIVERS_KEPT = 32;
// How long an ended receiver stays in the lists shown.
inline constexpr std::chrono::minutes ENDED_RECEIVERS_SHOWN{1};

// The handshake refusals counted, by the status answered.
inline constexpr std::array<unsigned, 4> COUNTED_REJECTIONS{400, 401, 405, 426};

// Totals since start, for the metrics.
struct ReceiverTotals {
    std::uint64_t live = 0;
    std::uint64_t accepted = 0;
    std::array<std::uint64_t, END_REASON_COUNT> ended{};  // by EndReason
    std::uint64_t chunks_sent = 0;
    std::uint64_t bytes_sent = 0;
    std::array<std::uint64_t, COUNTED_REJECTIONS.size()> rejected{};  // by COUNTED_REJECTIONS
};

// The receivers connected now and the last 32 that ended. Its mutex is taken when a
// receiver connects or ends, at a pairing renewal and for a snapshot; never per chunk,
// and never while a record's closer runs.
class ReceiverRegistry {
public:
    // Registers a receiver admitted under pairing `generation`. Null when that pairing has
    // been replaced since: the receiver must not stay.
    std::shared_ptr<ReceiverRecord> admit(ReceiverPeer peer, std::uint64_t generation, std::uint64_t start_sequence,
                                          ReceiverRecord::Closer closer);

    // Moves the record to the ended list, with its reason and final counters.
    void ended(const std::shared_ptr<ReceiverRecord>& record);

    // From now on only receivers of `generation` (or newer) may stay; the others are closed.
    void keep_only_generation(std::uint64_t generation);

    void handshake_rejected(unsigned status) noexcept;

    // Ended receivers are listed for `ended_within` after they ended.
    ReceiversView snapshot(std::uint64_t newest_sequence, std::chrono::steady_clock::duration ended_within) const;
    ReceiverTotals totals() const;

private:
    struct Ended {
        ReceiverView view;
        std::chrono::steady_clock::time_point at;
    };

    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::uint64_t generation_ = 0;
    std::vector<std::shared_ptr<ReceiverRecord>> live_;
    std::deque<Ended> ended_;
    std::uint64_t accepted_ = 0;
    std::array<std::uint64_t, END_REASON_COUNT> ended_by_reason_{};
    std::uint64_t ended_chunks_ = 0;
    std::uint64_t ended_bytes_ = 0;
    std::array<std::atomic<std::uint64_t>, COUNTED_REJECTIONS.size()> rejected_{};
};

}  // namespace loudnest
