/*
 * Tests of BroadcastRing: who receives which chunk, when Opus packets are made, how lag is
 * reported, how chunks are stamped and how a follow is interrupted. Chunks carry a marker byte or
 * synthetic sound, so that a received item can be matched to its send. Most tests run on one
 * thread, where try_receive needs no running io_context; two use several threads to check order
 * under concurrency.
 */
#include "service/broadcast/broadcast_ring.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <thread>
#include <utility>

namespace asio = boost::asio;

namespace loudnest {
namespace {

// The braces make the marker the chunk's content, whereas the parentheses in sound_chunk give a
// size.
ChunkPtr chunk_with(std::uint8_t marker) { return std::make_shared<const AudioChunk>(AudioChunk{marker}); }

// Throws if the item is a Lagged, so unexpected lag fails the test and is not mistaken for a
// chunk.
std::uint8_t marker_of(const BroadcastItem& item) { return (*std::get<StampedChunkPtr>(item)->pcm)[0]; }

TEST(BroadcastRingTest, NothingIsStoredWithoutReceivers) {
    asio::io_context io;
    auto ring = BroadcastRing::create();
    // With no receiver send reports false, and the later subscriber must not find chunk 1 either.
    EXPECT_FALSE(ring->send(chunk_with(1)));
    auto rx = ring->subscribe(io.get_executor());
    EXPECT_FALSE(rx.try_receive());
    EXPECT_TRUE(ring->send(chunk_with(2)));
    EXPECT_EQ(marker_of(*rx.try_receive()), 2);
}

// A real chunk of sound, different for each `n`.
ChunkPtr sound_chunk(int n) {
    AudioChunk chunk(CHUNK_BYTES);
    for (std::size_t i = 0; i < CHUNK_FRAMES * CHANNELS; ++i) {
        // The values depend only on i and n, so sending the same n again gives the encoder
        // identical input. For n = 1 the first sample is 0.1 * 13 / 50 = 0.026, and all of them
        // stay below 0.1.
        const float v = 0.1f * static_cast<float>((i * 7 + static_cast<std::size_t>(n) * 13) % 50) / 50.0f;
        std::memcpy(chunk.data() + i * sizeof v, &v, sizeof v);
    }
    return std::make_shared<const AudioChunk>(std::move(chunk));
}

OpusPacket packet_of(const std::optional<BroadcastItem>& item) {
    // The item must hold a chunk; a chunk stamped without Opus data gives an empty packet, which
    // the tests read as not encoded.
    const auto& chunk = std::get<StampedChunkPtr>(*item);
    return chunk->opus ? *chunk->opus : OpusPacket{};
}

// Packets only while an Opus receiver listens; the first one after none starts the encoder
// afresh, so it gets exactly what the very first Opus receiver got.
TEST(BroadcastRingTest, OpusPacketsOnlyWhileAnOpusReceiverListensFromAFreshEncoder) {
    asio::io_context io;
    auto encoder = OpusRoomEncoder::create(160000);
    ASSERT_TRUE(encoder) << encoder.error().report();
    auto ring = BroadcastRing::create(BROADCAST_CAPACITY, std::move(*encoder));
    auto pcm = ring->subscribe(io.get_executor());
    ring->send(sound_chunk(0));
    EXPECT_TRUE(packet_of(pcm.try_receive()).empty()) << "no Opus receiver: nothing encoded";

    std::vector<OpusPacket> first, again;
    {
        // The inner scope ends this receiver's life, which leaves the ring with only the PCM
        // receiver.
        auto opus = ring->subscribe(io.get_executor(), ListenCodec::Opus);
        for (int n = 1; n <= 5; ++n) ring->send(sound_chunk(n));
        for (int n = 1; n <= 5; ++n) first.push_back(packet_of(opus.try_receive()));
        ring->send(sound_chunk(6));  // the encoder's history now differs
    }
    // Clears the PCM receiver's backlog of chunks 1 to 6, so that its next items pair up with
    // those of the new Opus receiver.
    while (pcm.try_receive()) {}
    auto opus = ring->subscribe(io.get_executor(), ListenCodec::Opus);
    for (int n = 1; n <= 5; ++n) ring->send(sound_chunk(n));
    for (int n = 1; n <= 5; ++n) {
        again.push_back(packet_of(opus.try_receive()));
        EXPECT_EQ(packet_of(pcm.try_receive()), again.back()) << "the PCM receiver sees the same stamped chunk";
    }
    EXPECT_FALSE(first[0].empty());
    // The same five inputs give the same packets only if the encoder kept nothing from the first
    // round.
    EXPECT_EQ(again, first);
    // Five chunks and the sixth in the first round plus five in the second; chunk 0 was not
    // encoded.
    EXPECT_EQ(ring->encoded_count(), 11u);
}

TEST(BroadcastRingTest, LateSubscriberSeesOnlyLaterChunks) {
    asio::io_context io;
    auto ring = BroadcastRing::create();
    auto early = ring->subscribe(io.get_executor());
    ring->send(chunk_with(1));
    // Subscribed between the two sends, so chunk 1 must stay invisible to it.
    auto late = ring->subscribe(io.get_executor());
    ring->send(chunk_with(2));
    EXPECT_EQ(marker_of(*early.try_receive()), 1);
    EXPECT_EQ(marker_of(*early.try_receive()), 2);
    EXPECT_EQ(marker_of(*late.try_receive()), 2);
    EXPECT_FALSE(late.try_receive());
}

TEST(BroadcastRingTest, LagIsReportedOnceThenTheOldestFollows) {
    asio::io_context io;
    auto ring = BroadcastRing::create();
    auto rx = ring->subscribe(io.get_executor());
    for (int i = 0; i < 128; ++i) ring->send(chunk_with(static_cast<std::uint8_t>(i)));
    EXPECT_EQ(marker_of(*rx.try_receive()), 0) << "128 unread still fit";

    auto behind = ring->subscribe(io.get_executor());
    // One more than the 128 that fit: chunk 0 is overwritten, so one miss is reported and the next
    // item is chunk 1.
    for (int i = 0; i < 129; ++i) ring->send(chunk_with(static_cast<std::uint8_t>(i)));
    auto item = behind.try_receive();
    ASSERT_TRUE(item && std::holds_alternative<Lagged>(*item));
    EXPECT_EQ(std::get<Lagged>(*item).missed, 1u);
    EXPECT_EQ(marker_of(*behind.try_receive()), 1);
}

TEST(BroadcastRingTest, ChunksAreSharedNotCopied) {
    asio::io_context io;
    auto ring = BroadcastRing::create();
    auto a = ring->subscribe(io.get_executor());
    auto b = ring->subscribe(io.get_executor());
    ring->send(chunk_with(7));
    // Compares the addresses of the stamped chunks, since equal contents would not rule out a
    // copy.
    EXPECT_EQ(std::get<StampedChunkPtr>(*a.try_receive()).get(), std::get<StampedChunkPtr>(*b.try_receive()).get());
}

TEST(BroadcastRingTest, TwoSendersChunksAreStampedInRingOrder) {
    constexpr int kPerSender = 60;  // both together stay inside the ring: nothing lags
    // Stamped with when their first frame was captured: 30 ms before they came in.
    constexpr std::chrono::milliseconds kLead{30};
    asio::io_context io;
    auto ring = BroadcastRing::create(BROADCAST_CAPACITY, nullptr, kLead);
    auto rx = ring->subscribe(io.get_executor());
    // Both bounds are shifted back by the lead, so they compare directly with the capture times.
    const auto before = std::chrono::steady_clock::now() - kLead;
    const auto send_all = [&](std::uint8_t marker) {
        for (int i = 0; i < kPerSender; ++i) ring->send(chunk_with(marker));
    };
    std::thread captured(send_all, 1);
    std::thread tone(send_all, 2);
    captured.join();
    tone.join();
    const auto after = std::chrono::steady_clock::now() - kLead;

    std::vector<StampedChunkPtr> got;
    while (auto item = rx.try_receive()) got.push_back(std::get<StampedChunkPtr>(*item));
    ASSERT_EQ(got.size(), 2u * kPerSender);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i]->sequence, i) << "the place in the ring";
        // Capture times may not run backwards along the ring. If a sender took its time and its
        // place in separate steps, another could slip in between and a later place would hold an
        // earlier time.
        EXPECT_GE(got[i]->capture_time, i == 0 ? before : got[i - 1]->capture_time) << i;
    }
    EXPECT_LE(got.back()->capture_time, after);
}

// Takes every chunk; may interrupt its own receiver while a send delivers to it.
struct CountingFollower : ChunkFollower {
    bool deliver(const StampedChunkPtr&) override {
        ++delivered;
        // The pointer is cleared before the call, so only one delivery interrupts.
        if (interrupt_while_delivering) std::exchange(interrupt_while_delivering, nullptr)->interrupt();
        return true;
    }
    // A plain int is enough, because the test sends from the same thread that reads it.
    int delivered = 0;
    BroadcastReceiver* interrupt_while_delivering = nullptr;
};

TEST(BroadcastRingTest, AnInterruptEndsOneFollowWhenEverItComes) {
    asio::io_context io;
    auto ring = BroadcastRing::create();
    auto rx = ring->subscribe(io.get_executor());
    auto follower = std::make_shared<CountingFollower>();
    // Has three states: empty while the follow is running, otherwise its result.
    // EXPECT_FALSE(followed) therefore checks that it has not ended, while comparing with false
    // checks that it ended with that result.
    std::optional<bool> followed;
    const auto run = [&] {
        // A poll that runs out of work leaves the context stopped, and the next one would do
        // nothing without this.
        io.restart();
        io.poll();
    };
    const auto follow = [&] {
        followed.reset();
        asio::co_spawn(io, rx.follow(follower), [&](std::exception_ptr, bool result) { followed = result; });
        run();
    };

    // Before the follow: it ends at once, and only that one.
    rx.interrupt();
    follow();
    // The follow ended before anything was delivered and gives false; the two interrupted after a
    // delivery below give true.
    EXPECT_EQ(followed, false);
    follow();
    EXPECT_FALSE(followed) << "follows again";

    // While it follows.
    ring->send(chunk_with(1));
    // Checked without running the io_context in between, so the delivery has to happen inside send
    // itself.
    EXPECT_EQ(follower->delivered, 1);
    rx.interrupt();
    run();
    EXPECT_EQ(followed, true);

    // While a send delivers to it: that send hands the receiver back instead of keeping it.
    follow();
    // The follower will call interrupt from within deliver, on the sending thread and before send
    // has returned.
    follower->interrupt_while_delivering = &rx;
    ring->send(chunk_with(2));
    run();
    EXPECT_EQ(followed, true);
    // With the follow ended, this chunk has to wait in the ring, where try_receive finds it as the
    // next unread one.
    ring->send(chunk_with(3));
    EXPECT_EQ(follower->delivered, 2) << "no longer following";
    EXPECT_EQ(marker_of(*rx.try_receive()), 3);
    follow();
    EXPECT_FALSE(followed) << "the interrupt was used up";
    // The last follow is still pending, so it is released and the io_context run while the
    // receiver and follower still exist.
    rx.release();
    run();
}

TEST(BroadcastRingTest, ManyWaitingReceiversEachGetEveryChunkInOrder) {
    constexpr int kReceivers = 50;
    constexpr int kChunks = 100;  // below the ring's size: nobody may lag
    asio::thread_pool pool(4);
    auto ring = BroadcastRing::create();
    std::vector<std::future<std::vector<int>>> results;
    for (int r = 0; r < kReceivers; ++r) {
        // All receivers subscribe before the first send, so each of them is due chunk 0 as well.
        auto rx = std::make_shared<BroadcastReceiver>(ring->subscribe(pool.get_executor()));
        results.push_back(asio::co_spawn(
            pool.get_executor(),
            [rx]() -> asio::awaitable<std::vector<int>> {
                std::vector<int> got;
                while (got.size() < kChunks) {
                    auto item = rx->try_receive();
                    // The ring is tried first and waited on only when empty. A wake-up carries no
                    // chunk itself, so the loop tries again.
                    if (!item) {
                        co_await rx->wait();
                        continue;
                    }
                    // Returning early gives a short list that fails the size check below, where
                    // carrying on would wait for chunks that never come.
                    if (std::holds_alternative<Lagged>(*item)) co_return got;
                    got.push_back(marker_of(*item));
                }
                co_return got;
            },
            asio::use_future));
    }
    for (int i = 0; i < kChunks; ++i) {
        ring->send(chunk_with(static_cast<std::uint8_t>(i)));
        // Yielding now and then gives receivers a chance to catch up and wait again, so both the
        // waiting and the backlog path can be taken.
        if (i % 10 == 0) std::this_thread::yield();
    }
    for (auto& result : results) {
        // Blocks until that receiver is done, and rethrows an exception that ended its coroutine.
        const std::vector<int> got = result.get();
        ASSERT_EQ(got.size(), static_cast<std::size_t>(kChunks));
        for (int i = 0; i < kChunks; ++i) ASSERT_EQ(got[i], i);
    }
    pool.join();
}

}  // namespace
}  // namespace loudnest
