/*
 * Holds queued work and timer ticks until a test runs them, on the test's own thread. Timers never
 * run their handlers directly: they put them on their queue, and running the queues does the rest.
 * The dispatch keeps every queue and timer it made, so tests can still reach them after the code
 * under test lets go.
 */
#include "platform/standin/standin_dispatch.h"

namespace loudnest::capture::standin {

void StandinSerialQueue::async(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(work));
}

std::size_t StandinSerialQueue::runPending() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) return ran;
            work = std::move(pending_.front());
            pending_.pop_front();
        }
        // Runs with the mutex released, because the work may queue more on this same queue and
        // would otherwise deadlock.
        work();
        ++ran;
    }
}

std::size_t StandinSerialQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

std::shared_ptr<SerialQueue> StandinDispatch::makeSerialQueue(std::string label) {
    auto queue = std::make_shared<StandinSerialQueue>(std::move(label));
    std::lock_guard lock(mutex_);
    queues_.push_back(queue);
    return queue;
}

namespace {

class StandinTimerHandle final : public RepeatingTimer {
public:
    explicit StandinTimerHandle(std::shared_ptr<StandinTimer> timer) : timer_(std::move(timer)) {}
    // Dropping the handle stops later ticks, but a tick already queued still runs.
    ~StandinTimerHandle() override { timer_->cancelled = true; }

private:
    std::shared_ptr<StandinTimer> timer_;
};

}  // namespace

std::unique_ptr<RepeatingTimer> StandinDispatch::startRepeatingTimer(std::shared_ptr<SerialQueue> queue,
                                                                     std::chrono::nanoseconds interval,
                                                                     std::function<void()> handler) {
    auto timer = std::make_shared<StandinTimer>(StandinTimer{queue, interval, handler});
    queue->async(handler);
    std::lock_guard lock(mutex_);
    timers_.push_back(timer);
    return std::make_unique<StandinTimerHandle>(timer);
}

// With repeated labels, the queue made first is answered.
std::shared_ptr<StandinSerialQueue> StandinDispatch::queue(const std::string& label) const {
    std::lock_guard lock(mutex_);
    for (const auto& queue : queues_) {
        if (queue->label() == label) return queue;
    }
    return nullptr;
}

std::size_t StandinDispatch::runUntilIdle() {
    std::size_t total = 0;
    for (;;) {
        std::vector<std::shared_ptr<StandinSerialQueue>> queues;
        {
            std::lock_guard lock(mutex_);
            // Works on a copy, since running work may make new queues; those join in the next
            // pass.
            queues = queues_;
        }
        std::size_t ran = 0;
        for (const auto& queue : queues) ran += queue->runPending();
        // Stops after a full pass that ran nothing. If work on a later queue adds one item to an
        // earlier one, the passes run 1, 1 and 0, and the answer is 2. Work that keeps requeuing
        // itself never lets this return.
        if (ran == 0) return total;
        total += ran;
    }
}

void StandinDispatch::tickTimers() {
    for (const auto& timer : timers()) {
        if (!timer->cancelled) timer->queue->async(timer->handler);
    }
}

std::vector<std::shared_ptr<StandinTimer>> StandinDispatch::timers() const {
    std::lock_guard lock(mutex_);
    return timers_;
}

}  // namespace loudnest::capture::standin
