/*
 * Checks that RoomDelay passes plans on to the listeners that joined. Needs go in through
 * report(), and a new plan comes out through the callbacks given to join(), with a higher number
 * than the plan before. A fixed room takes the same calls but keeps its delay and calls nobody.
 */
#include "service/receivers/room_delay.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace loudnest {
namespace {

constexpr RoomDelayLimits LIMITS{60, 500, 150};

TEST(RoomDelayTest, EveryJoinedListenerIsToldEachNewPlanInOrderUntilItLeaves) {
    const auto room = RoomDelay::automatic(LIMITS);
    std::vector<std::pair<double, std::uint64_t>> told_a, told_b;
    const auto record = [](auto& into) {
        return [&into](const DelayPlan& plan, std::uint64_t number) { into.emplace_back(plan.to_ms, number); };
    };
    const RoomDelay::Numbered first = room->join(1, record(told_a));
    EXPECT_EQ(first.plan.at(0), 150);
    room->join(2, record(told_b));
    // Counted, 400 would have raised D and reached both callbacks.
    room->report(3, 400);  // not joined: no need of its own
    EXPECT_TRUE(told_a.empty());

    room->report(2, 270);
    ASSERT_EQ(told_a.size(), 1u);
    EXPECT_EQ(told_a, told_b);
    // The need of 270 plus the margin of 10.
    EXPECT_EQ(told_a[0].first, 280);
    EXPECT_GT(told_a[0].second, first.number);
    room->report(1, 100);  // below D: no new plan yet
    EXPECT_EQ(told_a.size(), 1u);
    EXPECT_EQ(room->view().set_by, 2u);

    room->leave(2);
    EXPECT_EQ(told_b.size(), 1u);
    // The setter passes on at once, though listener 1 has not reported again.
    EXPECT_EQ(room->view().set_by, 1u);
    room->leave(1);
    // Empty, it starts again from its first delay, for whoever comes next.
    const RoomDelay::Numbered next = room->join(4, record(told_a));
    EXPECT_EQ(next.plan.at(0), 150);
    EXPECT_EQ(room->now(), std::chrono::milliseconds(150));
}

TEST(RoomDelayTest, AFixedDelayTellsNobodyAndStays) {
    const auto room = RoomDelay::fixed(std::chrono::milliseconds(90));
    int told = 0;
    room->join(1, [&](const DelayPlan&, std::uint64_t) { ++told; });
    // The same report would raise an automatic room to 410.
    room->report(1, 400);
    EXPECT_EQ(told, 0);
    EXPECT_EQ(room->now(), std::chrono::milliseconds(90));
    const RoomDelayView view = room->view();
    EXPECT_FALSE(view.automatic);
    EXPECT_FALSE(view.set_by);
}

}  // namespace
}  // namespace loudnest
