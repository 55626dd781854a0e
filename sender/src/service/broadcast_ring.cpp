#include "service/broadcast_ring.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace loudnest {
namespace detail {

// A one-slot signal: a wake-up sent before the receiver waits is kept, so none is lost.
class Wakeup {
public:
    explicit Wakeup(const asio::any_io_executor& executor) : channel_(executor, 1) {}
    void notify() { channel_.try_send(boost::system::error_code{}); }
    asio::awaitable<void> wait() { co_await channel_.async_receive(asio::as_tuple(asio::use_awaitable)); }

private:
    asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

}  // namespace detail

std::shared_ptr<BroadcastRing> BroadcastRing::create(std::size_t capacity) {
    return std::make_shared<BroadcastRing>(capacity);
}

BroadcastRing::BroadcastRing(std::size_t capacity) : slots_(capacity) {}

bool BroadcastRing::send(ChunkPtr chunk) {
    ChunkPtr overwritten;  // released outside the lock
    std::vector<std::shared_ptr<detail::Wakeup>> waking;
    {
        std::lock_guard lock(mutex_);
        if (receivers_ == 0) return false;
        auto& slot = slots_[next_seq_ % slots_.size()];
        overwritten = std::move(slot);
        slot = std::move(chunk);
        ++next_seq_;
        waking.swap(waiting_);
        waiting_.swap(spare_);
    }
    for (const auto& waiter : waking) waiter->notify();
    waking.clear();
    // Hand the list's storage back so that sends do not allocate.
    std::lock_guard lock(mutex_);
    if (spare_.capacity() < waking.capacity()) spare_.swap(waking);
    return true;
}

BroadcastReceiver BroadcastRing::subscribe(const asio::any_io_executor& executor) {
    std::lock_guard lock(mutex_);
    ++receivers_;
    return BroadcastReceiver(shared_from_this(), next_seq_, std::make_shared<detail::Wakeup>(executor));
}

std::size_t BroadcastRing::receiver_count() const {
    std::lock_guard lock(mutex_);
    return receivers_;
}

std::optional<BroadcastItem> BroadcastRing::take(std::uint64_t& cursor,
                                                 const std::shared_ptr<detail::Wakeup>& waiter) {
    std::lock_guard lock(mutex_);
    if (cursor < next_seq_) {
        const std::uint64_t oldest = next_seq_ > slots_.size() ? next_seq_ - slots_.size() : 0;
        if (cursor < oldest) {
            const std::uint64_t missed = oldest - cursor;
            cursor = oldest;
            return BroadcastItem{Lagged{missed}};
        }
        return BroadcastItem{slots_[cursor++ % slots_.size()]};
    }
    if (waiter) waiting_.push_back(waiter);
    return std::nullopt;
}

void BroadcastRing::unsubscribe() {
    std::lock_guard lock(mutex_);
    --receivers_;
    if (receivers_ == 0) {
        // Chunks sent while nobody listens are not kept.
        for (auto& slot : slots_) slot.reset();
        waiting_.clear();
    }
}

BroadcastReceiver::BroadcastReceiver(std::shared_ptr<BroadcastRing> ring, std::uint64_t cursor,
                                     std::shared_ptr<detail::Wakeup> wakeup)
    : ring_(std::move(ring)), cursor_(cursor), wakeup_(std::move(wakeup)) {}

BroadcastReceiver::BroadcastReceiver(BroadcastReceiver&& other) noexcept
    : ring_(std::move(other.ring_)), cursor_(other.cursor_), wakeup_(std::move(other.wakeup_)) {}

BroadcastReceiver::~BroadcastReceiver() {
    if (ring_) ring_->unsubscribe();
}

asio::awaitable<BroadcastItem> BroadcastReceiver::receive() {
    for (;;) {
        if (auto item = ring_->take(cursor_, wakeup_)) co_return std::move(*item);
        co_await wakeup_->wait();
    }
}

std::optional<BroadcastItem> BroadcastReceiver::try_receive() { return ring_->take(cursor_, nullptr); }

}  // namespace loudnest
