#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace loudnest::capture {

// Runs work one item at a time, in the order it was queued, on a thread of its own choosing.
class SerialQueue {
public:
    virtual ~SerialQueue() = default;
    virtual void async(std::function<void()> work) = 0;
    virtual const std::string& label() const = 0;
};

// A running timer; it stops firing once destroyed.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
};

// Serial queues, the main queue (drained by the main thread's run loop) and timers.
class Dispatch {
public:
    virtual ~Dispatch() = default;
    virtual std::shared_ptr<SerialQueue> makeSerialQueue(std::string label) = 0;
    virtual SerialQueue& mainQueue() = 0;
    // The first tick comes at once on `queue`, then one every `interval`, with no leeway.
    virtual std::unique_ptr<RepeatingTimer> startRepeatingTimer(std::shared_ptr<SerialQueue> queue,
                                                                std::chrono::nanoseconds interval,
                                                                std::function<void()> handler) = 0;
};

}  // namespace loudnest::capture
