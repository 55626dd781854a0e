#pragma once

#include "audio/chunk.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

namespace loudnest {

inline constexpr std::size_t SOURCE_QUEUE_CAPACITY = 64;

namespace detail {
class SourceQueueState;
}

// The sending end of a source queue, owned by the one source thread.
// Releasing it ends the stream; the receiver still gets what was queued.
class SourceSender {
public:
    enum class Offer { Accepted, Full, Closed };

    explicit SourceSender(std::shared_ptr<detail::SourceQueueState> state);
    SourceSender(SourceSender&&) noexcept = default;
    SourceSender& operator=(SourceSender&&) noexcept;
    ~SourceSender();

    // Waits for room. False when the receiving end is gone.
    bool send(ChunkPtr chunk);
    // Never waits: for real-time threads.
    Offer try_send(ChunkPtr chunk);
    // Sleeps until `deadline`. False, at once, when the receiving end is gone.
    bool sleep_until(std::chrono::steady_clock::time_point deadline);
    // A descriptor that turns readable once the receiving end is gone, so that a
    // source blocked in poll() stops with it.
    int closed_fd() const;

private:
    void close();
    std::shared_ptr<detail::SourceQueueState> state_;
};

// The receiving end, read by the fan-out task. Releasing it refuses every further send.
class SourceReceiver {
public:
    explicit SourceReceiver(std::shared_ptr<detail::SourceQueueState> state);
    SourceReceiver(SourceReceiver&&) noexcept = default;
    SourceReceiver& operator=(SourceReceiver&&) noexcept;
    ~SourceReceiver();

    // The next chunk, or null once the sender is gone and the queue is drained.
    boost::asio::awaitable<ChunkPtr> receive();

    // Refuses every further send, as releasing the receiver does; usable from any thread
    // through the handle below while the receiver itself sits in a task.
    class Closer {
    public:
        explicit Closer(std::weak_ptr<detail::SourceQueueState> state) : state_(std::move(state)) {}
        void close() const;

    private:
        std::weak_ptr<detail::SourceQueueState> state_;
    };
    Closer closer() const { return Closer(state_); }

private:
    void close();
    std::shared_ptr<detail::SourceQueueState> state_;
};

struct SourceQueue {
    SourceSender tx;
    SourceReceiver rx;
};

// A bounded queue from a source thread to a task on `executor`.
SourceQueue make_source_queue(const boost::asio::any_io_executor& executor,
                              std::size_t capacity = SOURCE_QUEUE_CAPACITY);

}  // namespace loudnest
