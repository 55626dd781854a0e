/*
 * Turns the listeners' needs into one delay plan. need() stores a value and leave() removes one;
 * both then rely on decide(), which drops stale needs, takes the largest, adds the margin and
 * compares the result with where the current plan will be when a new one could start. Times must
 * come from the same clock as the plans.
 */
#include "service/receivers/room_delay_choice.hpp"

#include <algorithm>

namespace loudnest {

double DelayPlan::at(std::int64_t sender_us) const {
    if (sender_us < from_us) return before_ms;
    // From 100 ms towards 90 at 1.5 ms/s: 94 after 4 s; after 7 s the 89.5 is held at 90.
    const double fallen = ms_per_second * static_cast<double>(sender_us - from_us) / 1e6;
    return std::max(to_ms, delay_ms - fallen);
}

RoomDelayChoice::RoomDelayChoice(RoomDelayLimits limits) : limits_(limits) {
    plan_ = DelayPlan{0, limits.start_ms, limits.start_ms, limits.start_ms, 0};
}

bool RoomDelayChoice::need(std::uint64_t id, double need_ms, std::int64_t now_us) {
    needs_[id] = Need{need_ms, now_us};
    return decide(now_us);
}

bool RoomDelayChoice::leave(std::uint64_t id, std::int64_t now_us) {
    if (needs_.erase(id) == 0) return false;
    return decide(now_us);
}

bool RoomDelayChoice::above_ceiling(std::uint64_t id) const {
    const auto found = needs_.find(id);
    return found != needs_.end() && found->second.ms + MARGIN_MS > limits_.ceiling_ms;
}

bool RoomDelayChoice::decide(std::int64_t now_us) {
    std::erase_if(needs_, [&](const auto& entry) { return now_us - entry.second.at_us > NEED_KEPT_US; });
    const DelayPlan old = plan_;
    if (needs_.empty()) {
        setter_.reset();
        below_since_us_.reset();
        return false;  // nobody listens to D: it stays until someone does
    }
    const auto largest = std::max_element(needs_.begin(), needs_.end(),
                                          [](const auto& a, const auto& b) { return a.second.ms < b.second.ms; });
    const double wanted = std::clamp(largest->second.ms + MARGIN_MS, limits_.floor_ms, limits_.ceiling_ms);
    setter_ = wanted > limits_.floor_ms ? std::optional(largest->first) : std::nullopt;

    const std::int64_t from_us = now_us + LEAD_US;
    // A new plan starts from the value the old one will have by then, so it joins a fall under way
    // without a jump.
    const double then = plan_.at(from_us);
    if (wanted > then) {
        plan_ = DelayPlan{from_us, then, wanted, wanted, 0};
        below_since_us_.reset();
    } else if (wanted < then - HOLD_MS) {
        // Set once per spell, so later reports do not restart the ten seconds. With D at 100, a
        // largest need of 80 wants 90 and starts it; 87 wants 97 and ends it.
        if (!below_since_us_) below_since_us_ = now_us;
        const bool falling = plan_.to_ms < then;
        // Falling already toward another target: it aims at the new one from where it is.
        const bool retarget = falling && (wanted < plan_.to_ms - HOLD_MS || wanted > plan_.to_ms);
        if ((!falling && now_us - *below_since_us_ >= LOWER_AFTER_US) || retarget)
            plan_ = DelayPlan{from_us, then, then, wanted, LOWER_MS_PER_SECOND};
    } else {
        below_since_us_.reset();
        // Falling past a need that came back up: it stops where that need is.
        if (plan_.to_ms < wanted) plan_ = DelayPlan{from_us, then, then, wanted, LOWER_MS_PER_SECOND};
    }
    return !(plan_ == old);
}

}  // namespace loudnest
