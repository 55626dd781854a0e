/*
 * Drives one link direction on a simulated clock, so seconds of traffic take no real waiting and
 * each run repeats exactly. A shared helper feeds numbered packets at 1 ms intervals, collects
 * what the direction hands back and when, and takes its counters at the end. The tests then
 * compare packet numbers, leaving times and counts with the settings used. The text form of the
 * settings is checked on its own, without a link.
 */
#include "impairment.hpp"

#include <gtest/gtest.h>

namespace loudnest::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = ImpairedDirection::Clock;

// Feeds one packet a millisecond for `span` and records when each one left.
struct Run {
    std::vector<std::pair<int, Clock::duration>> left;  // packet number, time it left
    LinkCounts counts;
};

Run drive(const Impairment& settings, Clock::duration span,
          std::function<void(ImpairedDirection&, Clock::time_point)> at = {}) {
    // An hour past the epoch, so the direction's default time points, which are the epoch itself,
    // lie in the past.
    const auto start = Clock::time_point{} + 1h;
    ImpairedDirection direction(settings, 7, start);
    Run run;
    int sent = 0;
    // The 2 s after the last arrival let delayed or held packets leave before the counters are
    // read.
    for (auto now = start; now < start + span + 2s; now += 100us) {
        // Runs before the arrival of the same step, so a stall started at 300 ms also holds packet
        // 300.
        if (at) at(direction, now);
        if (now < start + span && (now - start) % 1ms == 0us) {
            const auto number = sent++;
            // Two bytes, low one first, because runs go beyond 255 packets: 1000 travels as 232
            // and 3, and 232 + 3 * 256 gives 1000 again.
            direction.arrive({static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8)}, now);
        }
        direction.release(now, [&](const ImpairedDirection::Packet& packet) {
            run.left.emplace_back(packet[0] | packet[1] << 8, now - start);
        });
    }
    run.counts = direction.counts();
    return run;
}

TEST(Impairment, TextRoundTripsAndRejectsWhatItCannotRead) {
    Impairment odd = Impairment::wifi();
    // 2.5 ms, so the text, which is in milliseconds, must keep a fraction.
    odd.delay = 2500us;
    odd.cut = true;
    for (const auto& settings : {Impairment{}, Impairment::wifi(), odd}) {
        EXPECT_EQ(Impairment::parse(settings.text()), settings) << settings.text();
    }
    for (const char* bad : {"delay_ms", "delay_ms=-1", "delay_ms=5ms", "loss_percent=101", "speed=3"}) {
        EXPECT_THROW(Impairment::parse(bad), std::invalid_argument) << bad;
    }
}

TEST(Impairment, JitterDelaysWithinItsBoundsAndNeverReorders) {
    Impairment settings;
    settings.delay = 5ms;
    settings.jitter = 30ms;
    const auto run = drive(settings, 1s);
    ASSERT_EQ(run.left.size(), 1000u);
    Clock::duration longest{};
    for (std::size_t i = 0; i < run.left.size(); ++i) {
        ASSERT_EQ(run.left[i].first, static_cast<int>(i)) << "reordered";
        const auto waited = run.left[i].second - std::chrono::milliseconds(i);
        EXPECT_GE(waited, 0ms);
        longest = std::max(longest, waited);
    }
    // Held behind slower ones, packets wait up to the largest draw, not beyond it.
    EXPECT_GT(longest, 30ms);
    // 5 ms delay plus 30 ms jitter, and one 100 us step because the loop releases only on its own
    // grid.
    EXPECT_LE(longest, 35ms + 100us);
}

TEST(Impairment, LossAndCutDropAndCountEachPacket) {
    Impairment lossy;
    lossy.loss_percent = 20;
    Impairment cut;
    cut.cut = true;
    const auto lost = drive(lossy, 2s);
    // 20 % of 2000 is 400; the standard deviation is about 18, so 80 leaves more than four of
    // them.
    EXPECT_NEAR(static_cast<double>(lost.counts.lost), 400, 80);
    EXPECT_EQ(lost.counts.received, 2000u);
    EXPECT_EQ(lost.counts.delivered + lost.counts.lost, 2000u);
    EXPECT_EQ(lost.left.size(), lost.counts.delivered);

    const auto none = drive(cut, 100ms);
    EXPECT_EQ(none.counts.cut, 100u);
    EXPECT_TRUE(none.left.empty());
}

TEST(Impairment, StallsHoldEveryPacketThenReleaseThemAtOnceInOrder) {
    struct Case {
        const char* name;
        Impairment settings;
        std::function<void(ImpairedDirection&, Clock::time_point)> at;
        std::vector<Clock::duration> stalls;  // when each stall starts, from the first packet
    };
    Impairment periodic;
    periodic.stall_every = 400ms;
    periodic.stall_for = 150ms;
    const auto start = Clock::time_point{} + 1h;
    const std::vector<Case> cases = {
        {"periodic", periodic, {}, {400ms, 800ms}},
        {"now",
         Impairment{},
         [start](ImpairedDirection& d, Clock::time_point now) {
             if (now == start + 300ms) d.stall(150ms, now);
         },
         {300ms}},
    };
    for (const auto& c : cases) {
        const auto run = drive(c.settings, 1s, c.at);
        ASSERT_EQ(run.left.size(), 1000u) << c.name;
        for (std::size_t i = 0; i < run.left.size(); ++i) ASSERT_EQ(run.left[i].first, static_cast<int>(i)) << c.name;
        for (const auto stall : c.stalls) {
            // Every packet that came during the stall leaves together at its end.
            for (auto sent = stall; sent < stall + 150ms; sent += 1ms) {
                // One packet per millisecond and none lost make the sending time in ms the index
                // too: for the stall at 400 ms, packets 400 to 549 all leave at 550 ms.
                EXPECT_EQ(run.left[sent / 1ms].second, stall + 150ms) << c.name << " packet sent at " << sent / 1ms;
            }
            // Packet 550 arrives just as the hold ends and leaves in that same step; packet 551 no
            // longer waits.
            EXPECT_EQ(run.left[(stall + 150ms) / 1ms].second, stall + 150ms) << c.name;
            EXPECT_EQ(run.left[(stall + 151ms) / 1ms].second, stall + 151ms) << c.name;
        }
    }
}

}  // namespace
}  // namespace loudnest::e2e
