/*
 * Runs queued work in order on standard threads. Serial queues and the main queue share one
 * mechanism, a locked list that one thread drains until it is stopped: a serial queue owns the
 * thread that does so, while the main queue borrows its caller's. Timers do not run their handlers
 * themselves; a timer thread only posts the handler to the queue it was given. Stopping is final
 * and discards work that has not begun.
 */
#include "platform/threads/thread_dispatch.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace loudnest::capture::threads {

namespace {

// Work waiting for one thread; shared by the queue object and its worker so that the queue can
// be let go from inside its own work.
struct WorkList {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> items;
    bool stopped = false;

    // Notifies under the lock: once it is released the worker may run work that lets the
    // queue go, and this list with it.
    void push(std::function<void()> work) {
        std::lock_guard lock(mutex);
        if (stopped) return;
        items.push_back(std::move(work));
        changed.notify_one();
    }

    void stop() {
        // Declared before the lock so that it is destroyed after the unlock: destroying dropped
        // work may run destructors that use this same list, which would deadlock under the mutex.
        std::deque<std::function<void()>> dropped;
        std::lock_guard lock(mutex);
        stopped = true;
        dropped.swap(items);
        changed.notify_all();
    }

    // Runs items until stopped; work runs without the lock held.
    void drain() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopped || !items.empty(); });
            // Tested before the items are looked at, so nothing further starts after a stop, even
            // if work was pushed earlier.
            if (stopped) return;
            auto work = std::move(items.front());
            items.pop_front();
            // Lets the running work push to this list or stop it without deadlocking.
            lock.unlock();
            work();
            lock.lock();
        }
    }
};

class ThreadSerialQueue final : public SerialQueue {
public:
    // The worker captures the list and not the queue object, so the list outlives a queue
    // destroyed from its own work. The thread member is declared last because it starts using the
    // list at once.
    explicit ThreadSerialQueue(std::string label)
        : label_(std::move(label)), work_(std::make_shared<WorkList>()), thread_([work = work_] { work->drain(); }) {}

    ~ThreadSerialQueue() override {
        work_->stop();
        // Let go from its own work: the worker ends by itself once that work returns.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            // Waits for the item now running, if there is one; those behind it have been dropped.
            thread_.join();
        }
    }

    void async(std::function<void()> work) override { work_->push(std::move(work)); }
    const std::string& label() const override { return label_; }

private:
    const std::string label_;
    const std::shared_ptr<WorkList> work_;
    std::thread thread_;
};

class ThreadTimer final : public RepeatingTimer {
public:
    // The first tick is posted at once. Later deadlines are added to the previous one and not to
    // the current time, so delays do not build up: with a 1 s interval they fall at 0, 1 and 2 s
    // after the start. The thread uses the other members, so it is declared after them.
    ThreadTimer(std::shared_ptr<SerialQueue> queue, std::chrono::nanoseconds interval, std::function<void()> handler)
        : thread_([this, queue = std::move(queue), interval, handler = std::move(handler)] {
              auto deadline = std::chrono::steady_clock::now();
              std::unique_lock lock(mutex_);
              while (!cancelled_) {
                  queue->async(handler);
                  deadline += interval;
                  changed_.wait_until(lock, deadline, [&] { return cancelled_; });
              }
          }) {}

    ~ThreadTimer() override {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
        // No tick is posted after this returns, but one already on the queue may still run.
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool cancelled_ = false;
    std::thread thread_;
};

}  // namespace

class ThreadDispatch::MainQueue final : public SerialQueue {
public:
    void async(std::function<void()> work) override { work_.push(std::move(work)); }
    const std::string& label() const override { return label_; }
    void run() { work_.drain(); }
    // Since a stop is never undone, a run begun after it returns at once.
    void stop() { work_.stop(); }

private:
    const std::string label_ = "main";
    WorkList work_;
};

ThreadDispatch::ThreadDispatch() : main_(std::make_unique<MainQueue>()) {}
ThreadDispatch::~ThreadDispatch() = default;

std::shared_ptr<SerialQueue> ThreadDispatch::makeSerialQueue(std::string label) {
    return std::make_shared<ThreadSerialQueue>(std::move(label));
}

SerialQueue& ThreadDispatch::mainQueue() { return *main_; }

std::unique_ptr<RepeatingTimer> ThreadDispatch::startRepeatingTimer(std::shared_ptr<SerialQueue> queue,
                                                                    std::chrono::nanoseconds interval,
                                                                    std::function<void()> handler) {
    return std::make_unique<ThreadTimer>(std::move(queue), interval, std::move(handler));
}

void ThreadDispatch::runMainQueue() { main_->run(); }
void ThreadDispatch::stopMainQueue() { main_->stop(); }

}  // namespace loudnest::capture::threads
