/*
 * Keeps one delay plan for the room and passes each new one to the listeners. A report or a leave
 * goes to the RoomDelayChoice under the mutex, which also covers the plan's number; the callbacks
 * run after the mutex is released. A room with a fixed delay uses the same class but returns early
 * from both, so its plan stays as it started.
 */
#include "service/receivers/room_delay.hpp"

#include "service/broadcast/sender_clock.hpp"

#include <cmath>
#include <vector>

namespace loudnest {
namespace {

std::int64_t now_us() { return sender_time_us(std::chrono::steady_clock::now()); }

}  // namespace

// Floor, ceiling and start are one value, so the starting plan is already the delay asked for.
std::shared_ptr<RoomDelay> RoomDelay::fixed(std::chrono::milliseconds delay) {
    const auto ms = static_cast<double>(delay.count());
    return std::make_shared<RoomDelay>(false, RoomDelayLimits{ms, ms, ms});
}

std::shared_ptr<RoomDelay> RoomDelay::automatic(RoomDelayLimits limits) {
    return std::make_shared<RoomDelay>(true, limits);
}

RoomDelay::RoomDelay(bool automatic, RoomDelayLimits limits)
    : automatic_(automatic), limits_(limits), choice_(limits) {}

std::chrono::milliseconds RoomDelay::now() const {
    const std::int64_t at = now_us();
    std::lock_guard lock(mutex_);
    return std::chrono::milliseconds(std::lround(choice_.plan().at(at)));
}

RoomDelay::Numbered RoomDelay::join(std::uint64_t id, Notify notify) {
    std::lock_guard lock(mutex_);
    if (automatic_) listeners_[id] = std::move(notify);
    // Read under the lock that registered the listener, so no plan can fall between this one and
    // its first notification.
    return Numbered{choice_.plan(), plan_number_};
}

void RoomDelay::report(std::uint64_t id, double need_ms) {
    if (!automatic_) return;
    const std::int64_t at = now_us();
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        if (!listeners_.contains(id)) return;  // it left meanwhile
        changed = choice_.need(id, need_ms, at);
        if (changed) ++plan_number_;
    }
    tell(changed);
}

void RoomDelay::leave(std::uint64_t id) {
    if (!automatic_) return;
    const std::int64_t at = now_us();
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        listeners_.erase(id);
        changed = choice_.leave(id, at);
        // Nobody hears the room now: the next one starts it afresh, not at a delay long gone.
        if (listeners_.empty()) {
            // plan_number_ keeps counting, so the fresh plan still ranks as newer than those
            // before.
            choice_ = RoomDelayChoice(limits_);
            changed = true;
        }
        if (changed) ++plan_number_;
    }
    tell(changed);
}

void RoomDelay::tell(bool changed) {
    if (!changed) return;
    std::vector<Notify> told;
    Numbered latest;
    {
        // Callbacks are copied to run unlocked, so one may be called just after its listener left.
        // The plan is read again and may be newer than the caller's change.
        std::lock_guard lock(mutex_);
        latest = Numbered{choice_.plan(), plan_number_};
        for (const auto& [id, notify] : listeners_) told.push_back(notify);
    }
    for (const auto& notify : told) notify(latest.plan, latest.number);
}

RoomDelayView RoomDelay::view() const {
    const std::int64_t at = now_us();
    RoomDelayView out;
    std::lock_guard lock(mutex_);
    out.delay_ms = choice_.plan().at(at);
    out.automatic = automatic_;
    out.ceiling_ms = limits_.ceiling_ms;
    out.set_by = choice_.setter();
    for (const auto& [id, notify] : listeners_) {
        if (choice_.above_ceiling(id)) out.above_ceiling.push_back(id);
    }
    return out;
}

}  // namespace loudnest
