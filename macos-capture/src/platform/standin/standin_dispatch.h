#pragma once

// Scripted serial queues and timers: nothing runs until the test says so.
// Queued work waits in each queue until runPending; timers tick once when started (as the real
// ones do) and then once per tickTimers.

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch.h"

namespace loudnest::capture::standin {

class StandinSerialQueue final : public SerialQueue {
public:
    explicit StandinSerialQueue(std::string label) : label_(std::move(label)) {}

    void async(std::function<void()> work) override;
    const std::string& label() const override { return label_; }

    // Runs work until none is left, work queued meanwhile included; answers how many ran.
    std::size_t runPending();
    std::size_t pendingCount() const;

private:
    const std::string label_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
};

struct StandinTimer {
    std::shared_ptr<SerialQueue> queue;
    std::chrono::nanoseconds interval{};
    std::function<void()> handler;
    bool cancelled = false;
};

class StandinDispatch final : public Dispatch {
public:
    std::shared_ptr<SerialQueue> makeSerialQueue(std::string label) override;
    SerialQueue& mainQueue() override { return *main_; }
    std::unique_ptr<RepeatingTimer> startRepeatingTimer(std::shared_ptr<SerialQueue> queue,
                                                        std::chrono::nanoseconds interval,
                                                        std::function<void()> handler) override;

    // The queue made with that label (the main queue is "main"); null when there is none.
    std::shared_ptr<StandinSerialQueue> queue(const std::string& label) const;
    // Runs every queue until all are idle; answers how much work ran.
    std::size_t runUntilIdle();
    // One tick of every running timer onto its queue.
    void tickTimers();
    std::vector<std::shared_ptr<StandinTimer>> timers() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<StandinSerialQueue> main_ = std::make_shared<StandinSerialQueue>("main");
    std::vector<std::shared_ptr<StandinSerialQueue>> queues_{main_};
    std::vector<std::shared_ptr<StandinTimer>> timers_;
};

}  // namespace loudnest::capture::standin
