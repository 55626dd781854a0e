/*
 * Tracks receivers from admission to their end. A record enters the live list in `admit` and
 * leaves it in `ended`, which adds its counts to running sums and keeps a copy of its last view
 * for display. One mutex guards the lists, the sums and the lowest generation still accepted;
 * rejected handshakes are counted in atomics beside it.
 */
#include "service/receivers/receiver_registry.hpp"

#include <algorithm>

namespace loudnest {

std::shared_ptr<ReceiverRecord> ReceiverRegistry::admit(ReceiverPeer peer, std::uint64_t generation,
                                                        std::uint64_t start_sequence, ReceiverRecord::Closer closer) {
    std::lock_guard lock(mutex_);
    // Checked under the same lock that raises the generation, so a handshake begun with an old
    // code cannot join after the old receivers were picked for closing. The caller gets null and
    // must turn the connection away.
    if (generation < generation_) return nullptr;
    auto record =
        std::make_shared<ReceiverRecord>(next_id_++, std::move(peer), generation, start_sequence, std::move(closer));
    live_.push_back(record);
    ++accepted_;
    return record;
}

void ReceiverRegistry::ended(const std::shared_ptr<ReceiverRecord>& record) {
    const auto now = std::chrono::steady_clock::now();
    // No backlog is wanted for an ended connection, and a newest sequence of 0 makes it 0.
    ReceiverView view = record->view(0, now);
    const EndReason reason = record->end_reason();
    view.end_reason = std::string(end_reason_text(reason));
    std::lock_guard lock(mutex_);
    // A record that is no longer live was already counted, so a second call changes nothing.
    if (std::erase(live_, record) == 0) return;
    ++ended_by_reason_[static_cast<std::size_t>(reason)];
    ended_chunks_ += view.chunks_sent;
    ended_bytes_ += view.bytes_sent;
    ended_.push_back(Ended{std::move(view), now});
    // Drops the oldest entry to bound the list; the sums above still include it.
    if (ended_.size() > ENDED_RECEIVERS_KEPT) ended_.pop_front();
}

void ReceiverRegistry::keep_only_generation(std::uint64_t generation) {
    std::vector<std::shared_ptr<ReceiverRecord>> closing;
    {
        std::lock_guard lock(mutex_);
        // The maximum keeps a late call with an older generation from letting old codes back in.
        generation_ = std::max(generation_, generation);
        for (const auto& record : live_) {
            if (record->pairing_generation() < generation_) closing.push_back(record);
        }
    }
    // Runs after the lock is released, because a closer that came back to the registry would block
    // on the mutex. The copied pointers keep the records alive meanwhile.
    for (const auto& record : closing) record->close(EndReason::NewPairingCode);
}

void ReceiverRegistry::handshake_rejected(unsigned status) noexcept {
    const auto at = std::find(COUNTED_REJECTIONS.begin(), COUNTED_REJECTIONS.end(), status);
    // A status outside the list is not counted.
    if (at != COUNTED_REJECTIONS.end())
        rejected_[at - COUNTED_REJECTIONS.begin()].fetch_add(1, std::memory_order_relaxed);
}

ReceiversView ReceiverRegistry::snapshot(std::uint64_t newest_sequence,
                                         std::chrono::steady_clock::duration ended_within) const {
    const auto now = std::chrono::steady_clock::now();
    ReceiversView out;
    std::lock_guard lock(mutex_);
    out.live.reserve(live_.size());
    // `view` takes the record's report lock while the registry lock is held, so code holding a
    // report lock must not call into the registry.
    for (const auto& record : live_) out.live.push_back(record->view(newest_sequence, now));
    for (const Ended& ended : ended_) {
        // With a limit of 60 s, a receiver that ended 90 s ago is left out here but stays in the
        // list.
        if (now - ended.at > ended_within) continue;
        out.ended.push_back(ended.view);
        out.ended.back().ended_ago = std::chrono::duration_cast<std::chrono::milliseconds>(now - ended.at);
    }
    return out;
}

ReceiverTotals ReceiverRegistry::totals() const {
    ReceiverTotals totals;
    {
        std::lock_guard lock(mutex_);
        totals.live = live_.size();
        totals.accepted = accepted_;
        totals.ended = ended_by_reason_;
        totals.chunks_sent = ended_chunks_;
        totals.bytes_sent = ended_bytes_;
        // Ended receivers are in the sums and live ones are added here. Both are read under one
        // lock, so a record that is just moving over is not counted twice or missed.
        for (const auto& record : live_) {
            totals.chunks_sent += record->chunks_sent();
            totals.bytes_sent += record->bytes_sent();
        }
    }
    for (std::size_t i = 0; i < rejected_.size(); ++i)
        totals.rejected[i] = rejected_[i].load(std::memory_order_relaxed);
    return totals;
}

}  // namespace loudnest
