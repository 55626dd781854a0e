/*
 * Drives RoomDelayChoice with hand-written times, so no test waits for a clock. Listeners report
 * the delay they need or leave, and the tests then read the plan at a chosen instant and ask who
 * sets it. One object carries its state from call to call, so the steps of a case run in time
 * order and build on each other. Between them the tests pin down a raise after a short lead, a
 * hold, a slow fall, and the floor and ceiling around all three.
 */
#include "service/receivers/room_delay_choice.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace loudnest {
namespace {

constexpr std::int64_t S = 1'000'000;  // µs in a second
// Floor, ceiling and starting delay in ms: the cases below sink to 60, stop at 500 and begin at
// 150.
constexpr RoomDelayLimits LIMITS{60, 500, 150};
constexpr double MARGIN = RoomDelayChoice::MARGIN_MS;
constexpr std::int64_t LEAD = RoomDelayChoice::LEAD_US;
// Two falling cases tie this to 1.5: one expects 210 - 10 * RATE after ten seconds, the other 195
// at the same point.
constexpr double RATE = RoomDelayChoice::LOWER_MS_PER_SECOND;

// One step of a room's life: at `at_us`, listener `id` reports `need_ms`, or leaves when
// `need_ms` is negative; then D is looked at `look_us` after it.
struct Step {
    std::int64_t at_us;
    std::uint64_t id;
    double need_ms;
    std::int64_t look_us;
    double delay_ms;  // D expected there
    std::optional<std::uint64_t> setter;
};

struct Case {
    std::string name;
    std::vector<Step> steps;
};

TEST(RoomDelayChoiceTest, RaisesAtOnceHoldsThenLowersSlowly) {
    // Times count from the start of each case. In the slow fall the need drops at 3 s, and the
    // report at 13 s starts the fall one LEAD later. Ten seconds on, D is 210 - 15 = 195; the
    // whole way down to 110 takes about 67 s, well inside the 200 s look.
    const Case cases[] = {
        {"an empty room keeps its start", {{0, 1, -1, 0, 150, std::nullopt}}},
        {"a need above D raises it, from one lead ahead", {{0, 1, 180, 0, 150, 1}, {0, 1, 180, LEAD, 180 + MARGIN, 1}}},
        {"the largest need sets D",
         {{0, 1, 100, 0, 150, 1}, {1 * S, 2, 250, LEAD, 250 + MARGIN, 2}, {2 * S, 1, 120, LEAD, 250 + MARGIN, 2}}},
        {"a need just under D holds it",
         {{0, 1, 200, LEAD, 200 + MARGIN, 1},
          {3 * S, 1, 197, 0, 200 + MARGIN, 1},
          {20 * S, 1, 197, 30 * S, 200 + MARGIN, 1}}},
        {"a lower need waits before D falls",
         {{0, 1, 200, LEAD, 210, 1}, {3 * S, 1, 100, 0, 210, 1}, {9 * S, 1, 100, LEAD, 210, 1}}},
        {"then D falls at the slow rate, down to the need",
         {{0, 1, 200, LEAD, 210, 1},
          {3 * S, 1, 100, 0, 210, 1},
          {13 * S, 1, 100, LEAD + 10 * S, 210 - 10 * RATE, 1},
          {16 * S, 1, 100, 200 * S, 100 + MARGIN, 1}}},
        {"a raise while it falls stops the fall at once",
         {{0, 1, 200, LEAD, 210, 1},
          {3 * S, 1, 100, 0, 210, 1},
          {13 * S, 1, 100, LEAD + 10 * S, 195, 1},
          {23 * S, 1, 190, 100 * S, 200, 1}}},
        {"a need above the ceiling holds D at the ceiling",
         {{0, 1, 100, LEAD, 150, 1}, {1 * S, 2, 900, LEAD, 500, 2}, {2 * S, 2, 900, 60 * S, 500, 2}}},
        {"a need below the floor leaves D at the floor, set by no one",
         {{0, 1, 20, 0, 150, std::nullopt}, {20 * S, 1, 20, 200 * S, 60, std::nullopt}}},
        {"a leaving listener takes its need with it",
         {{0, 1, 100, LEAD, 150, 1},
          {1 * S, 2, 300, LEAD, 300 + MARGIN, 2},
          {10 * S, 1, 100, 0, 300 + MARGIN, 2},
          {20 * S, 2, -1, 0, 300 + MARGIN, 1},
          {33 * S, 1, 100, 0, 300 + MARGIN, 1},
          {43 * S, 1, 100, 500 * S, 110, 1}}},
        {"a need not renewed expires",
         {{0, 1, 300, LEAD, 310, 1},
          {0, 2, 100, LEAD, 310, 1},
          {14 * S, 2, 100, 0, 310, 1},
          {20 * S, 2, 100, 0, 310, 2},
          {30 * S, 2, 100, 500 * S, 110, 2}}},
    };
    for (const Case& c : cases) {
        RoomDelayChoice choice(LIMITS);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            if (step.need_ms < 0) choice.leave(step.id, step.at_us);
            else choice.need(step.id, step.need_ms, step.at_us);
            EXPECT_NEAR(choice.plan().at(step.at_us + step.look_us), step.delay_ms, 1e-6) << c.name << ", step " << i;
            // setter() takes no time, so it answers for the step's call, not for the later instant
            // looked at above.
            EXPECT_EQ(choice.setter(), step.setter) << c.name << ", step " << i;
        }
    }
}

TEST(RoomDelayChoiceTest, ARaiseKeepsEarlierChunksAtTheOldDelayAndALoweringIsContinuous) {
    RoomDelayChoice choice(LIMITS);
    EXPECT_TRUE(choice.need(1, 240, 5 * S));
    const DelayPlan raised = choice.plan();
    EXPECT_EQ(raised.from_us, 5 * S + LEAD);
    EXPECT_EQ(raised.at(raised.from_us - 1), 150);
    EXPECT_EQ(raised.at(raised.from_us), 250);
    EXPECT_FALSE(choice.need(1, 240, 6 * S));  // told once

    // Starts the wait; the same need ten seconds later yields the new plan.
    choice.need(1, 100, 10 * S);
    EXPECT_TRUE(choice.need(1, 100, 20 * S));
    const DelayPlan falling = choice.plan();
    // A raise jumps from 150 to 250 between two microseconds, but a fall sets out from the D it
    // found.
    EXPECT_EQ(falling.at(falling.from_us - 1), 250);
    EXPECT_EQ(falling.at(falling.from_us), 250);
    EXPECT_EQ(falling.ms_per_second, RATE);
    EXPECT_LE(RATE / 1000, 0.002);  // the pitch moves by less than 0.2 %
}

TEST(RoomDelayChoiceTest, OnlyAListenerPastTheCeilingIsAboveIt) {
    RoomDelayChoice choice(LIMITS);
    choice.need(1, 120, 0);
    choice.need(2, 700, 0);
    EXPECT_FALSE(choice.above_ceiling(1));
    EXPECT_TRUE(choice.above_ceiling(2));
    // Never reported, so there is no need to hold against the ceiling of 500.
    EXPECT_FALSE(choice.above_ceiling(3));
    choice.leave(2, S);
    EXPECT_FALSE(choice.above_ceiling(2));
}

}  // namespace
}  // namespace loudnest
