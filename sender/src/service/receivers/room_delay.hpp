#pragma once

#include "core/receiver_view.hpp"
#include "service/receivers/room_delay_choice.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace loudnest {

// The room's delay for every timed listener: fixed, or chosen from what the listeners
// report. Each listener that joins gets the plan in force and every plan after it; once the
// last one left, the room starts again from its first delay. Its
// mutex is taken at a join, a leave, a report and a view; never per chunk, and never while
// a listener is told.
class RoomDelay {
public:
    // Called with every new plan and its number, on the thread that reported; it must only
    // post. Posts from two reports may overtake each other: the higher number is the newer.
    using Notify = std::function<void(const DelayPlan&, std::uint64_t number)>;
    struct Numbered {
        DelayPlan plan;
        std::uint64_t number;
    };

    static std::shared_ptr<RoomDelay> fixed(std::chrono::milliseconds delay);
    static std::shared_ptr<RoomDelay> automatic(RoomDelayLimits limits);

    bool is_automatic() const { return automatic_; }
    // The delay now, in whole ms, as a new listener's format message states it.
    std::chrono::milliseconds now() const;

    // Listener `id` starts to follow the plan; returns the plan in force.
    Numbered join(std::uint64_t id, Notify notify);
    // What listener `id` needs to hold D, in ms.
    void report(std::uint64_t id, double need_ms);
    void leave(std::uint64_t id);

    RoomDelayView view() const;

    RoomDelay(bool automatic, RoomDelayLimits limits);

private:
    // Tells every listener when the plan changed; called without the lock.
    void tell(bool changed);

    const bool automatic_;
    const RoomDelayLimits limits_;
    mutable std::mutex mutex_;
    RoomDelayChoice choice_;
    std::map<std::uint64_t, Notify> listeners_;
    std::uint64_t plan_number_ = 1;
};

}  // namespace loudnest
