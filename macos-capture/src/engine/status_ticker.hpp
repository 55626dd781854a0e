#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace loudnest::helper {

// Calls `tick` on a thread of its own every `interval`, the first time one interval from now,
// until it is destroyed; the destructor waits for a tick under way.
class StatusTicker {
public:
    StatusTicker(std::chrono::milliseconds interval, std::function<void()> tick);
    ~StatusTicker();
    StatusTicker(const StatusTicker&) = delete;
    StatusTicker& operator=(const StatusTicker&) = delete;

private:
    void run();

    const std::chrono::milliseconds interval_;
    const std::function<void()> tick_;
    std::mutex mutex_;
    std::condition_variable stop_requested_;
    bool stopping_ = false;
    // Last: started once everything above exists.
    std::thread thread_;
};

}  // namespace loudnest::helper
