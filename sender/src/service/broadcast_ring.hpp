#pragma once

#include "audio/chunk.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace loudnest {

inline constexpr std::size_t BROADCAST_CAPACITY = 128;

class BroadcastReceiver;

namespace detail {
class Wakeup;
struct ReceiverState;
}

// What a parked receiver gets back when the ring's own write to its socket did not
// go out whole: the chunk, the bytes of its frame already written, and the errno of a
// failed write. A null chunk means nothing is half written: take the waiting chunks.
struct Handover {
    ChunkPtr chunk;
    std::size_t written = 0;
    int error = 0;
};

// The receiver fell behind and `missed` chunks were overwritten before it took them.
struct Lagged {
    std::uint64_t missed;
};

using BroadcastItem = std::variant<ChunkPtr, Lagged>;

// A fixed ring of the newest chunks, shared by every WebSocket connection.
// Sending never waits; each receiver has its own cursor and is told when it lagged.
class BroadcastRing : public std::enable_shared_from_this<BroadcastRing> {
public:
    static std::shared_ptr<BroadcastRing> create(std::size_t capacity = BROADCAST_CAPACITY);

    // Stores the chunk and wakes waiting receivers. With no receiver, nothing is stored
    // and false is returned.
    bool send(ChunkPtr chunk);

    // A receiver that sees only chunks sent from now on; its wake-ups run on `executor`.
    BroadcastReceiver subscribe(const boost::asio::any_io_executor& executor);

    std::size_t receiver_count() const;
    std::uint64_t sent_count() const { std::lock_guard lock(mutex_); return next_seq_; }

    explicit BroadcastRing(std::size_t capacity);

private:
    friend class BroadcastReceiver;

    // The next item for a receiver at `cursor`, or nothing yet (then `waiter` is registered).
    std::optional<BroadcastItem> take(std::uint64_t& cursor, const std::shared_ptr<detail::Wakeup>& waiter);
    // Registers a caught-up receiver for direct writes; false when it is behind.
    bool park(const std::shared_ptr<detail::ReceiverState>& state);
    void unsubscribe(const std::shared_ptr<detail::ReceiverState>& state);

    mutable std::mutex mutex_;
    std::vector<ChunkPtr> slots_;
    std::uint64_t next_seq_ = 0;
    std::size_t receivers_ = 0;
    std::vector<std::shared_ptr<detail::Wakeup>> waiting_;
    std::vector<std::shared_ptr<detail::Wakeup>> spare_;  // storage for the next waiting list
    std::vector<std::shared_ptr<detail::ReceiverState>> parked_;
    std::vector<std::shared_ptr<detail::ReceiverState>> parked_spare_;
};

class BroadcastReceiver {
public:
    BroadcastReceiver(std::shared_ptr<BroadcastRing> ring, std::shared_ptr<detail::ReceiverState> state);
    BroadcastReceiver(BroadcastReceiver&&) noexcept;
    BroadcastReceiver& operator=(BroadcastReceiver&&) = delete;
    ~BroadcastReceiver();

    // The next chunk, or the news that this receiver lagged (it then resumes at the oldest).
    boost::asio::awaitable<BroadcastItem> receive();
    // The same without waiting; nothing when no new chunk is there.
    std::optional<BroadcastItem> try_receive();

    // While caught up, lets the ring write every new chunk to socket `fd` itself, one
    // frame per write, and returns once such a write did not complete. Returns at once
    // with an empty handover when chunks are waiting: take them first. The ring writes
    // through its own duplicate of `fd`, taken at the first call; later calls must name
    // the same socket.
    boost::asio::awaitable<Handover> park(int fd);

private:
    std::shared_ptr<BroadcastRing> ring_;
    std::shared_ptr<detail::ReceiverState> state_;
};

}  // namespace loudnest
