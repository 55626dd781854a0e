#include "service/broadcast/broadcast_ring.hpp"

#include "audio/wakeup.hpp"
#include "core/log.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

namespace asio = boost::asio;

namespace loudnest {
namespace detail {

struct ReceiverState {
    ReceiverState(std::uint64_t start, const asio::any_io_executor& executor, bool opus)
        : cursor(start), wakeup(std::make_shared<Wakeup>(executor)), opus(opus) {}
    // Moved by the receiver's task, or by the send that took it off the following list.
    std::uint64_t cursor;
    std::shared_ptr<Wakeup> wakeup;
    const bool opus;  // reads the room's Opus packets
    std::shared_ptr<ChunkFollower> follower;  // set by the receiver's task while not following
    bool subscribed = true;  // under the ring's mutex
    bool released = false;  // under the ring's mutex; follows no more
    bool interrupted = false;  // under the ring's mutex; the next follow ends at once
    std::atomic<bool> following = false;  // set under the mutex, cleared by a send
};

}  // namespace detail

namespace {

void end_following(detail::ReceiverState& state) {
    state.following.store(false, std::memory_order_release);
    state.wakeup->notify();
}

}  // namespace

std::shared_ptr<BroadcastRing> BroadcastRing::create(std::size_t capacity, std::unique_ptr<OpusRoomEncoder> encoder,
                                                     std::chrono::microseconds capture_lead) {
    return std::make_shared<BroadcastRing>(capacity, std::move(encoder), capture_lead);
}

BroadcastRing::BroadcastRing(std::size_t capacity, std::unique_ptr<OpusRoomEncoder> encoder,
                             std::chrono::microseconds capture_lead)
    : encoder_(std::move(encoder)), capture_lead_(capture_lead), slots_(capacity) {}

bool BroadcastRing::send(StampedChunk unstamped) {
    // Made before the lock; stamped under it, where nobody else can see it yet.
    auto stamping = std::make_shared<StampedChunk>(std::move(unstamped));
    const StampedChunkPtr chunk = stamping;
    StampedChunkPtr overwritten;  // released outside the lock
    std::vector<std::shared_ptr<Wakeup>> waking;
    std::vector<std::shared_ptr<detail::ReceiverState>> delivering;
    std::unique_lock order(sending_);
    bool encode = false;
    {
        std::lock_guard lock(mutex_);
        if (receivers_ == 0) return false;
        encode = opus_receivers_ > 0 && encoder_ && stamping->pcm;
    }
    // Encoded outside `mutex_`, so receivers keep taking chunks meanwhile; `sending_` keeps
    // the next send from storing its chunk before this one.
    if (encode) {
        auto packet = encoder_->encode(*stamping->pcm);
        if (packet) {
            stamping->opus = std::move(*packet);
        } else if (encode_failures_++ == 0) {
            // The Opus receivers skip this chunk; said once, as every later one fails alike.
            log_line("Error: " + packet.error().one_line());
        }
    }
    {
        std::lock_guard lock(mutex_);
        if (receivers_ == 0) return false;
        if (stamping->opus) ++encoded_;
        stamping->capture_time = std::chrono::steady_clock::now() - capture_lead_;
        stamping->sequence = next_seq_;
        auto& slot = slots_[next_seq_ % slots_.size()];
        overwritten = std::move(slot);
        slot = chunk;
        ++next_seq_;
        waking.swap(waiting_);
        waiting_.swap(waiting_spare_);
        delivering.swap(following_);
        following_.swap(following_spare_);
    }
    order.unlock();
    for (const auto& waiter : waking) waiter->notify();
    waking.clear();

    // Following receivers were caught up when this send took them: the chunk is theirs.
    std::size_t still_following = 0;
    for (auto& state : delivering) {
        ++state->cursor;
        if (state->follower->deliver(chunk)) {
            delivering[still_following++] = std::move(state);
        } else {
            end_following(*state);
        }
    }
    delivering.resize(still_following);

    std::size_t overtaken = 0;
    {
        std::lock_guard lock(mutex_);
        if (waiting_spare_.capacity() < waking.capacity()) waiting_spare_.swap(waking);
        for (auto& state : delivering) {
            if (!state->subscribed) continue;  // its connection ended while this send delivered
            if (state->cursor == next_seq_ && !state->released && !state->interrupted) {
                following_.push_back(std::move(state));
            } else {
                // Another send stored a chunk meanwhile, or the receiver was released or
                // interrupted while this send delivered: its task takes over.
                state->interrupted = false;
                delivering[overtaken++] = std::move(state);
            }
        }
    }
    for (std::size_t i = 0; i < overtaken; ++i) end_following(*delivering[i]);
    delivering.clear();
    std::lock_guard lock(mutex_);
    if (following_spare_.capacity() < delivering.capacity()) following_spare_.swap(delivering);
    return true;
}

BroadcastReceiver BroadcastRing::subscribe(const asio::any_io_executor& executor, ListenCodec codec) {
    const bool opus = codec == ListenCodec::Opus;
    // An Opus receiver waits for a send that is encoding: every chunk stored after it
    // subscribed then carries a packet.
    std::unique_lock<std::mutex> order;
    if (opus) order = std::unique_lock(sending_);
    std::lock_guard lock(mutex_);
    ++receivers_;
    if (opus && opus_receivers_++ == 0 && encoder_) encoder_->restart();
    return BroadcastReceiver(shared_from_this(), std::make_shared<detail::ReceiverState>(next_seq_, executor, opus));
}

std::optional<BroadcastItem> BroadcastRing::take(std::uint64_t& cursor) {
    std::lock_guard lock(mutex_);
    if (cursor == next_seq_) return std::nullopt;
    const std::uint64_t oldest = next_seq_ > slots_.size() ? next_seq_ - slots_.size() : 0;
    if (cursor < oldest) {
        const std::uint64_t missed = oldest - cursor;
        cursor = oldest;
        return BroadcastItem{Lagged{missed}};
    }
    return BroadcastItem{slots_[cursor++ % slots_.size()]};
}

bool BroadcastRing::watch(const std::shared_ptr<detail::ReceiverState>& state) {
    std::lock_guard lock(mutex_);
    if (state->cursor < next_seq_) return false;
    waiting_.push_back(state->wakeup);
    return true;
}

bool BroadcastRing::follow(const std::shared_ptr<detail::ReceiverState>& state) {
    std::lock_guard lock(mutex_);
    if (std::exchange(state->interrupted, false)) return false;
    if (state->cursor < next_seq_ || state->released) return false;
    state->following.store(true, std::memory_order_relaxed);
    following_.push_back(state);
    return true;
}

void BroadcastRing::release(const std::shared_ptr<detail::ReceiverState>& state) {
    bool was_following = false;
    {
        std::lock_guard lock(mutex_);
        state->released = true;
        was_following = std::erase(following_, state) > 0;
    }
    if (was_following) end_following(*state);
}

void BroadcastRing::interrupt(const std::shared_ptr<detail::ReceiverState>& state) {
    bool was_following = false;
    {
        std::lock_guard lock(mutex_);
        was_following = std::erase(following_, state) > 0;
        // Not on the list: not following, or a send is delivering to it and must stop after.
        state->interrupted = !was_following;
    }
    if (was_following) end_following(*state);
}

void BroadcastRing::unsubscribe(const std::shared_ptr<detail::ReceiverState>& state) {
    std::lock_guard lock(mutex_);
    --receivers_;
    if (state->opus) --opus_receivers_;
    state->subscribed = false;
    std::erase(following_, state);
    if (receivers_ == 0) {
        // Chunks sent while nobody listens are not kept.
        for (auto& slot : slots_) slot.reset();
        waiting_.clear();
        following_.clear();
    }
}

BroadcastReceiver::BroadcastReceiver(std::shared_ptr<BroadcastRing> ring, std::shared_ptr<detail::ReceiverState> state)
    : ring_(std::move(ring)), state_(std::move(state)) {}

BroadcastReceiver::BroadcastReceiver(BroadcastReceiver&& other) noexcept
    : ring_(std::move(other.ring_)), state_(std::move(other.state_)) {}

BroadcastReceiver::~BroadcastReceiver() {
    if (ring_) ring_->unsubscribe(state_);
}

std::optional<BroadcastItem> BroadcastReceiver::try_receive() { return ring_->take(state_->cursor); }

asio::awaitable<void> BroadcastReceiver::wait() {
    if (ring_->watch(state_)) co_await state_->wakeup->wait();
}

void BroadcastReceiver::release() { ring_->release(state_); }

void BroadcastReceiver::interrupt() { ring_->interrupt(state_); }

asio::awaitable<bool> BroadcastReceiver::follow(std::shared_ptr<ChunkFollower> follower) {
    state_->follower = std::move(follower);
    if (!ring_->follow(state_)) co_return false;
    // Left-over wake-ups from wait() say nothing: only the end of following counts.
    while (state_->following.load(std::memory_order_acquire)) co_await state_->wakeup->wait();
    co_return true;
}

}  // namespace loudnest
