#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace loudnest {

// The room's delay D as a function of the sender's clock: D is `before_ms` for chunks
// captured before `from_us`, then `delay_ms`, falling by `ms_per_second` until it reaches
// `to_ms`. A raise is a step (to_ms == delay_ms); a lowering is a slope slow enough that
// pages playing that much fast are not heard.
struct DelayPlan {
    std::int64_t from_us = 0;
    double before_ms = 0;
    double delay_ms = 0;
    double to_ms = 0;
    double ms_per_second = 0;

    double at(std::int64_t sender_us) const;
    bool operator==(const DelayPlan&) const = default;
};

struct RoomDelayLimits {
    double floor_ms = 0;
    double ceiling_ms = 0;
    double start_ms = 0;  // an empty room's delay
};

// Chooses D from the playing listeners' needs: the shortest delay every one of them holds,
// plus a margin, within the floor and the ceiling. Raises at once, lowers only after every
// need stayed below D for a while, and then slowly. Pure: the caller gives the time.
class RoomDelayChoice {
public:
    // Every lowering runs at this rate: 0.15 % fast, under the 0.2 % no ear tells.
    static constexpr double LOWER_MS_PER_SECOND = 1.5;
    // Added to the largest need: what a need may grow by between two reports.
    static constexpr double MARGIN_MS = 10;
    // Below D by less than this, a need does not lower it.
    static constexpr double HOLD_MS = 5;
    // How long every need must stay below D before it falls.
    static constexpr std::int64_t LOWER_AFTER_US = 10'000'000;
    // A new plan starts this far ahead, so that every page has it before its first chunk.
    static constexpr std::int64_t LEAD_US = 200'000;
    // A need not renewed for this long is from a page that stopped playing.
    static constexpr std::int64_t NEED_KEPT_US = 15'000'000;

    explicit RoomDelayChoice(RoomDelayLimits limits);

    // Listener `id` reports `need_ms`. True when the plan changed.
    bool need(std::uint64_t id, double need_ms, std::int64_t now_us);
    // Listener `id` left, or stopped playing: its need goes with it. True when the plan changed.
    bool leave(std::uint64_t id, std::int64_t now_us);

    const DelayPlan& plan() const { return plan_; }
    // The listener whose need sets D now; none while D is at the floor or no one plays.
    std::optional<std::uint64_t> setter() const { return setter_; }
    // Whether listener `id` needs more than the ceiling allows: it plays as early as it can.
    bool above_ceiling(std::uint64_t id) const;

private:
    struct Need {
        double ms;
        std::int64_t at_us;
    };

    bool decide(std::int64_t now_us);

    RoomDelayLimits limits_;
    DelayPlan plan_;
    std::map<std::uint64_t, Need> needs_;
    std::optional<std::uint64_t> setter_;
    std::optional<std::int64_t> below_since_us_;
};

}  // namespace loudnest
