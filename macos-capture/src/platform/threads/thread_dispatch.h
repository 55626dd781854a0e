#pragma once

// Serial queues and timers on standard threads, for any system.
// Implemented: one thread per serial queue, one per timer; the main queue runs on whichever
// thread calls runMainQueue.
// Missing: qualities of service, target queues.

#include <memory>

#include "platform/dispatch.h"

namespace loudnest::capture::threads {

class ThreadDispatch final : public Dispatch {
public:
    ThreadDispatch();
    ~ThreadDispatch() override;

    std::shared_ptr<SerialQueue> makeSerialQueue(std::string label) override;
    SerialQueue& mainQueue() override;
    std::unique_ptr<RepeatingTimer> startRepeatingTimer(std::shared_ptr<SerialQueue> queue,
                                                        std::chrono::nanoseconds interval,
                                                        std::function<void()> handler) override;

    // Runs main-queue work on the calling thread until stopMainQueue; the main run loop.
    void runMainQueue();
    void stopMainQueue();

private:
    class MainQueue;
    std::unique_ptr<MainQueue> main_;
};

}  // namespace loudnest::capture::threads
