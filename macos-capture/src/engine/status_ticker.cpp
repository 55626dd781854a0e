#include "engine/status_ticker.hpp"

namespace loudnest::helper {

StatusTicker::StatusTicker(std::chrono::milliseconds interval, std::function<void()> tick)
    : interval_(interval), tick_(std::move(tick)), thread_([this] { run(); }) {}

StatusTicker::~StatusTicker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_requested_.notify_all();
    thread_.join();
}

void StatusTicker::run() {
    // Ticks keep to the clock: a slow tick does not push the next ones back.
    auto next = std::chrono::steady_clock::now() + interval_;
    std::unique_lock lock(mutex_);
    while (!stop_requested_.wait_until(lock, next, [&] { return stopping_; })) {
        lock.unlock();
        tick_();
        lock.lock();
        next += interval_;
    }
}

}  // namespace loudnest::helper
