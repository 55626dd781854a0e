/*
 * Covers the naming of devices from their user agent and the bookkeeping of receivers. A receiver
 * is admitted with a generation and a close callback, counts what it sends through its record, and
 * is handed back to the registry when it ends. Snapshots and totals are then read to check
 * backlog, end reasons, history and counters, one test doing so while another thread is still
 * counting.
 */
#include "service/receivers/receiver_registry.hpp"
#include "core/device_label.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace loudnest {
namespace {

TEST(DeviceLabelTest, NamesTheDeviceFromItsUserAgent) {
    // The strings overlap, so the more specific name has to win. Edge and Samsung Internet also
    // mention Chrome and Safari, Chrome on the iPhone also mentions Safari, and Android also
    // mentions Linux. A client such as curl or Python is named by the text before the slash, and
    // an empty agent gives "unknown".
    const std::pair<const char*, const char*> cases[] = {
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "Version/17.4 Mobile/15E148 Safari/604.1",
         "iPhone · Safari"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "CriOS/124.0 Mobile/15E148 Safari/604.1",
         "iPhone · Chrome"},
        {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Mobile "
         "Safari/537.36",
         "Android · Chrome"},
        {"Mozilla/5.0 (Linux; Android 14; SM-S921B) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/24.0 "
         "Chrome/117.0 Mobile Safari/537.36",
         "Android · Samsung Internet"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 "
         "Safari/537.36 Edg/124.0",
         "Windows · Edge"},
        {"Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0", "Linux · Firefox"},
        {"Loudnest/1.2 CFNetwork/1490.0.4 Darwin/23.2.0", "Loudnest app"},
        {"curl/8.5.0", "curl"},
        {"Python/3.11 websockets/12.0", "Python"},
        {"", "unknown"},
    };
    for (const auto& [agent, label] : cases) EXPECT_EQ(device_label(agent), label) << agent;
}

// Collects the reasons passed to the close callback. The callback holds a reference to it, so it
// has to exist for as long as the callback may be called.
struct Closed {
    std::vector<EndReason> reasons;
};

// Admits a receiver with a fixed peer. The result is null when the registry refuses the
// generation. The start value is the ring position from which the receiver's backlog is counted.
std::shared_ptr<ReceiverRecord> admit(ReceiverRegistry& registry, std::uint64_t generation, Closed& closed,
                                      std::uint64_t start = 0) {
    return registry.admit(ReceiverPeer{"192.168.1.5", 50000, "curl/8"}, generation, start,
                          [&closed](EndReason reason) { closed.reasons.push_back(reason); });
}

TEST(ReceiverRegistryTest, BacklogIsWhatTheRingSentThatTheReceiverHasNotYetGot) {
    ReceiverRegistry registry;
    Closed closed;
    const auto record = admit(registry, 0, closed, 100);
    for (int i = 0; i < 7; ++i) record->sent(7684);
    // The ring has moved from 100 to 110, so 10 chunks were due. With 7 sent, 3 remain, and at 20
    // ms a chunk that is 60 ms.
    const ReceiversView view = registry.snapshot(110, ENDED_RECEIVERS_SHOWN);
    ASSERT_EQ(view.live.size(), 1u);
    EXPECT_EQ(view.live[0].chunks_sent, 7u);
    EXPECT_EQ(view.live[0].bytes_sent, 7u * 7684);
    EXPECT_EQ(view.live[0].backlog_ms, 3u * 20);
    // At position 105 only 5 chunks were due but 7 are counted as sent; the difference must be
    // held at zero, not wrap around as an unsigned number.
    EXPECT_EQ(registry.snapshot(105, ENDED_RECEIVERS_SHOWN).live[0].backlog_ms, 0u) << "never below zero";
}

TEST(ReceiverRegistryTest, TheFirstReasonWinsAndTheEndedAreKeptThirtyTwoDeep) {
    ReceiverRegistry registry;
    Closed closed;
    for (int i = 0; i < 40; ++i) {
        const auto record = admit(registry, 0, closed);
        record->sent(100);
        // Even rounds set a reason before ending, and a second reason is refused. Odd rounds end
        // without one and must be recorded as a server stop.
        if (i % 2 == 0) {
            EXPECT_TRUE(record->set_end_reason(EndReason::StuckSend));
            EXPECT_FALSE(record->set_end_reason(EndReason::PeerClosed))
                << "the socket closed by the watchdog fails the send";
        }
        registry.ended(record);  // the odd ones without a reason: their task was destroyed
    }
    const ReceiversView view = registry.snapshot(0, ENDED_RECEIVERS_SHOWN);
    EXPECT_TRUE(view.live.empty());
    ASSERT_EQ(view.ended.size(), ENDED_RECEIVERS_KEPT);
    // Ids start at 1, so 40 receivers with 32 kept leave ids 9 to 40. The last, from round 39, is
    // odd and the one before it is even, which explains the two reasons below.
    EXPECT_EQ(view.ended.front().id, 9u) << "the oldest eight dropped";
    EXPECT_EQ(view.ended.back().id, 40u);
    EXPECT_EQ(*view.ended.back().end_reason, "server stop");
    EXPECT_EQ(*view.ended[view.ended.size() - 2].end_reason, "stuck send");

    const ReceiverTotals totals = registry.totals();
    EXPECT_EQ(totals.accepted, 40u);
    EXPECT_EQ(totals.ended[static_cast<std::size_t>(EndReason::StuckSend)], 20u);
    EXPECT_EQ(totals.ended[static_cast<std::size_t>(EndReason::ServerStop)], 20u);
    EXPECT_EQ(totals.chunks_sent, 40u) << "the totals keep what the dropped records sent";
    // The window is minus one second, less than any possible age, so even a receiver that ended
    // just now is left out.
    EXPECT_TRUE(registry.snapshot(0, std::chrono::seconds(0) - std::chrono::seconds(1)).ended.empty())
        << "ended ones are shown for a while only";
}

TEST(ReceiverRegistryTest, ANewGenerationClosesTheOlderOnesAndRefusesLateComers) {
    ReceiverRegistry registry;
    Closed old_closed, new_closed, late_closed;
    const auto old_one = admit(registry, 0, old_closed);
    const auto new_one = admit(registry, 1, new_closed);
    // The older receiver's callback has run by the time this returns, as the next check relies on
    // it.
    registry.keep_only_generation(1);
    EXPECT_EQ(old_closed.reasons, std::vector{EndReason::NewPairingCode});
    EXPECT_TRUE(new_closed.reasons.empty());
    // Let in with the old token, but registered only after the renewal.
    EXPECT_EQ(admit(registry, 0, late_closed), nullptr);
    registry.keep_only_generation(0);  // a renewal that lost the race does not reopen the door
    EXPECT_EQ(admit(registry, 0, late_closed), nullptr);
    // Refused receivers are not counted as accepted.
    EXPECT_EQ(registry.totals().accepted, 2u);
}

TEST(ReceiverRegistryTest, CountersMoveWhileSnapshotsRead) {
    ReceiverRegistry registry;
    Closed closed;
    const auto record = admit(registry, 0, closed);
    std::thread writer([&] {
        for (int i = 0; i < 100000; ++i) record->sent(10);
    });
    std::uint64_t last = 0;
    for (int i = 0; i < 1000; ++i) {
        // Read while the writer is still adding; a total lower than the one before would mean an
        // inconsistent read.
        const std::uint64_t now = registry.totals().chunks_sent;
        EXPECT_GE(now, last);
        last = now;
    }
    // The exact total can be checked only after the writer has finished: 100,000 sends of 10 bytes
    // make 1,000,000.
    writer.join();
    EXPECT_EQ(registry.totals().bytes_sent, 1000000u);
}

}  // namespace
}  // namespace loudnest
