/*
 * Passes audio chunks from a blocking source thread to a coroutine through one mutex-guarded deque
 * whose state both ends share. A sent chunk is queued under the lock, then the receiving task is
 * woken; taking a chunk out frees a slot and wakes a waiting send. Each end sets its own flag on
 * closing: a gone sender lets the queue drain before receive() gives null, while a gone receiver
 * discards what is queued and refuses further sends.
 */
#include "audio/source_queue.hpp"

#include "audio/stop_signal.hpp"
#include "audio/wakeup.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace asio = boost::asio;

namespace loudnest {
namespace detail {

class SourceQueueState {
public:
    SourceQueueState(const asio::any_io_executor& executor, std::size_t capacity)
        : capacity_(capacity), wakeup_(executor) {}

    int closed_fd() const { return receiver_closed_.fd(); }

    // Waits on `room_` with only the closed flag as its condition, so the receiver closing cuts
    // the sleep short but a freed slot does not. At the deadline the flag is still false, which
    // gives true.
    bool sleep_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return !room_.wait_until(lock, deadline, [&] { return receiver_gone_; });
    }

    bool send(ChunkPtr chunk) {
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [&] { return receiver_gone_ || queue_.size() < capacity_; });
            // Tested before pushing because closing empties the queue, which would otherwise pass
            // for room.
            if (receiver_gone_) return false;
            queue_.push_back(std::move(chunk));
        }
        wake_receiver();
        return true;
    }

    SourceSender::Offer try_send(ChunkPtr chunk) {
        {
            std::lock_guard lock(mutex_);
            if (receiver_gone_) return SourceSender::Offer::Closed;
            if (queue_.size() >= capacity_) return SourceSender::Offer::Full;
            queue_.push_back(std::move(chunk));
        }
        wake_receiver();
        return SourceSender::Offer::Accepted;
    }

    void close_sender() {
        {
            std::lock_guard lock(mutex_);
            sender_gone_ = true;
        }
        wake_receiver();
    }

    void close_receiver() {
        // Declared outside the locked block, so the discarded chunks are released after the mutex.
        std::deque<ChunkPtr> dropped;
        {
            std::lock_guard lock(mutex_);
            // A second close, such as the receiver's destructor after a Closer, ends here, so the
            // signal is raised once.
            if (receiver_gone_) return;
            receiver_gone_ = true;
            dropped.swap(queue_);
        }
        room_.notify_all();
        receiver_closed_.raise();
    }

    asio::awaitable<ChunkPtr> receive() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (!queue_.empty()) {
                    ChunkPtr chunk = std::move(queue_.front());
                    queue_.pop_front();
                    room_.notify_one();
                    co_return chunk;
                }
                // Looked at only when the queue is empty, so chunks sent before the sender went
                // are still delivered.
                if (sender_gone_) co_return nullptr;
            }
            // The lock's scope has ended, so no mutex is held across the suspension. A wake-up
            // carries no chunk; the loop checks the queue again.
            co_await wakeup_.wait();
        }
    }

private:
    void wake_receiver() { wakeup_.notify(); }

    const std::size_t capacity_;
    // Three waits, one each: source threads wait for room on `room_`, or in poll() on
    // `receiver_closed_`; the receiving task waits for chunks on `wakeup_`.
    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<ChunkPtr> queue_;
    bool sender_gone_ = false;
    bool receiver_gone_ = false;
    StopSignal receiver_closed_;
    Wakeup wakeup_;
};

}  // namespace detail

SourceSender::SourceSender(std::shared_ptr<detail::SourceQueueState> state) : state_(std::move(state)) {}

SourceSender& SourceSender::operator=(SourceSender&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

SourceSender::~SourceSender() { close(); }

void SourceSender::close() {
    // A moved-from sender has no state, so destroying it doesn't end the stream its successor
    // feeds.
    if (state_) state_->close_sender();
    state_.reset();
}

bool SourceSender::send(ChunkPtr chunk) { return state_ && state_->send(std::move(chunk)); }

SourceSender::Offer SourceSender::try_send(ChunkPtr chunk) {
    return state_ ? state_->try_send(std::move(chunk)) : Offer::Closed;
}

SourceReceiver::SourceReceiver(std::shared_ptr<detail::SourceQueueState> state) : state_(std::move(state)) {}

SourceReceiver& SourceReceiver::operator=(SourceReceiver&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

SourceReceiver::~SourceReceiver() { close(); }

void SourceReceiver::close() {
    if (state_) state_->close_receiver();
    state_.reset();
}

asio::awaitable<ChunkPtr> SourceReceiver::receive() {
    if (!state_) co_return nullptr;
    // Keep the state alive across the suspension even if this handle moves.
    auto state = state_;
    co_return co_await state->receive();
}

bool SourceSender::sleep_until(std::chrono::steady_clock::time_point deadline) {
    return state_ && state_->sleep_until(deadline);
}

int SourceSender::closed_fd() const { return state_ ? state_->closed_fd() : -1; }

void SourceReceiver::Closer::close() const {
    if (auto state = state_.lock()) state->close_receiver();
}

SourceQueue make_source_queue(const asio::any_io_executor& executor, std::size_t capacity) {
    auto state = std::make_shared<detail::SourceQueueState>(executor, capacity);
    return SourceQueue{SourceSender(state), SourceReceiver(state)};
}

}  // namespace loudnest
