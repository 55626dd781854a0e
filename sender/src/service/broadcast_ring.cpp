#include "service/broadcast_ring.hpp"

#include "core/unique_fd.hpp"
#include "service/ws_frame.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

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

struct ReceiverState {
    explicit ReceiverState(std::uint64_t start, const asio::any_io_executor& executor)
        : cursor(start), wakeup(std::make_shared<Wakeup>(executor)) {}
    std::uint64_t cursor;
    std::shared_ptr<Wakeup> wakeup;
    // The ring's own duplicate of the connection's socket: a send still writing after the
    // connection closed its socket must not reach whatever reuses that descriptor number.
    UniqueFd fd;
    bool subscribed = true;                 // under the ring's mutex
    Handover handover;                      // filled by the ring before it wakes a parked receiver
    std::atomic<bool> handed_over = false;  // ends parking; a stray wake-up does not
};

}  // namespace detail

std::shared_ptr<BroadcastRing> BroadcastRing::create(std::size_t capacity) {
    return std::make_shared<BroadcastRing>(capacity);
}

BroadcastRing::BroadcastRing(std::size_t capacity) : slots_(capacity) {}

bool BroadcastRing::send(ChunkPtr chunk) {
    ChunkPtr overwritten;  // released outside the lock
    std::vector<std::shared_ptr<detail::Wakeup>> waking;
    std::vector<std::shared_ptr<detail::ReceiverState>> writing;
    {
        std::lock_guard lock(mutex_);
        if (receivers_ == 0) return false;
        auto& slot = slots_[next_seq_ % slots_.size()];
        overwritten = std::move(slot);
        slot = chunk;
        ++next_seq_;
        waking.swap(waiting_);
        waiting_.swap(spare_);
        writing.swap(parked_);
        parked_.swap(parked_spare_);
    }
    for (const auto& waiter : waking) waiter->notify();
    waking.clear();

    // Parked receivers are idle and caught up: one write each puts the chunk on the wire
    // without waking anybody. Only a receiver whose socket is full takes over.
    std::uint8_t header[10];
    const std::size_t header_size = binary_frame_header(chunk->size(), header);
    iovec parts[2] = {{header, header_size}, {const_cast<std::uint8_t*>(chunk->data()), chunk->size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    const std::size_t frame_size = header_size + chunk->size();
    std::size_t still_parked = 0;
    for (auto& state : writing) {
        const ssize_t sent = ::sendmsg(state->fd.get(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        ++state->cursor;
        if (sent == static_cast<ssize_t>(frame_size)) {
            writing[still_parked++] = std::move(state);
            continue;
        }
        const bool would_block = sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        state->handover = Handover{chunk, sent < 0 ? 0 : static_cast<std::size_t>(sent),
                                   sent < 0 && !would_block ? errno : 0};
        state->handed_over.store(true, std::memory_order_release);
        state->wakeup->notify();
    }
    writing.resize(still_parked);

    std::lock_guard lock(mutex_);
    if (spare_.capacity() < waking.capacity()) spare_.swap(waking);
    if (receivers_ == 0) return true;
    for (auto& state : writing) {
        if (!state->subscribed) continue;  // its connection ended while this send wrote
        if (state->cursor == next_seq_) {
            parked_.push_back(std::move(state));
            continue;
        }
        // Another send stored a chunk while this one wrote: the receiver takes it itself.
        state->handover = Handover{};
        state->handed_over.store(true, std::memory_order_release);
        state->wakeup->notify();
    }
    writing.clear();
    if (parked_spare_.capacity() < writing.capacity()) parked_spare_.swap(writing);
    return true;
}

bool BroadcastRing::park(const std::shared_ptr<detail::ReceiverState>& state) {
    std::lock_guard lock(mutex_);
    if (state->cursor < next_seq_) return false;
    parked_.push_back(state);
    return true;
}

BroadcastReceiver BroadcastRing::subscribe(const asio::any_io_executor& executor) {
    std::lock_guard lock(mutex_);
    ++receivers_;
    return BroadcastReceiver(shared_from_this(), std::make_shared<detail::ReceiverState>(next_seq_, executor));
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

void BroadcastRing::unsubscribe(const std::shared_ptr<detail::ReceiverState>& state) {
    std::lock_guard lock(mutex_);
    --receivers_;
    state->subscribed = false;
    std::erase(parked_, state);
    if (receivers_ == 0) {
        // Chunks sent while nobody listens are not kept.
        for (auto& slot : slots_) slot.reset();
        waiting_.clear();
        parked_.clear();
    }
}

BroadcastReceiver::BroadcastReceiver(std::shared_ptr<BroadcastRing> ring, std::shared_ptr<detail::ReceiverState> state)
    : ring_(std::move(ring)), state_(std::move(state)) {}

BroadcastReceiver::BroadcastReceiver(BroadcastReceiver&& other) noexcept
    : ring_(std::move(other.ring_)), state_(std::move(other.state_)) {}

BroadcastReceiver::~BroadcastReceiver() {
    if (ring_) ring_->unsubscribe(state_);
}

asio::awaitable<BroadcastItem> BroadcastReceiver::receive() {
    for (;;) {
        if (auto item = ring_->take(state_->cursor, state_->wakeup)) co_return std::move(*item);
        co_await state_->wakeup->wait();
    }
}

std::optional<BroadcastItem> BroadcastReceiver::try_receive() { return ring_->take(state_->cursor, nullptr); }

asio::awaitable<Handover> BroadcastReceiver::park(int fd) {
    if (!state_->fd) {
        state_->fd = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (!state_->fd) co_return Handover{nullptr, 0, errno};
    }
    if (!ring_->park(state_)) co_return Handover{};
    for (;;) {
        co_await state_->wakeup->wait();
        // A wake-up left over from receive() says nothing: only a handover ends parking.
        if (state_->handed_over.exchange(false, std::memory_order_acquire)) {
            co_return std::exchange(state_->handover, Handover{});
        }
    }
}

}  // namespace loudnest
