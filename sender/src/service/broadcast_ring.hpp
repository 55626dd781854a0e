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
}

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

    explicit BroadcastRing(std::size_t capacity);

private:
    friend class BroadcastReceiver;

    // The next item for a receiver at `cursor`, or nothing yet (then `waiter` is registered).
    std::optional<BroadcastItem> take(std::uint64_t& cursor, const std::shared_ptr<detail::Wakeup>& waiter);
    void unsubscribe();

    mutable std::mutex mutex_;
    std::vector<ChunkPtr> slots_;
    std::uint64_t next_seq_ = 0;
    std::size_t receivers_ = 0;
    std::vector<std::shared_ptr<detail::Wakeup>> waiting_;
    std::vector<std::shared_ptr<detail::Wakeup>> spare_;  // storage for the next waiting list
};

class BroadcastReceiver {
public:
    BroadcastReceiver(std::shared_ptr<BroadcastRing> ring, std::uint64_t cursor,
                      std::shared_ptr<detail::Wakeup> wakeup);
    BroadcastReceiver(BroadcastReceiver&&) noexcept;
    BroadcastReceiver& operator=(BroadcastReceiver&&) = delete;
    ~BroadcastReceiver();

    // The next chunk, or the news that this receiver lagged (it then resumes at the oldest).
    boost::asio::awaitable<BroadcastItem> receive();
    // The same without waiting; nothing when no new chunk is there.
    std::optional<BroadcastItem> try_receive();

private:
    std::shared_ptr<BroadcastRing> ring_;
    std::uint64_t cursor_;
    std::shared_ptr<detail::Wakeup> wakeup_;
};

}  // namespace loudnest
