/*
 * Runs a sending thread against a receiver tied to an io_context, and checks order, capacity and
 * what the sender learns once the receiver is gone. The queue sits in an optional so that a test
 * can destroy the receiver at a chosen moment, after the sender has moved into its thread.
 */
#include "audio/source_queue.hpp"

#include "audio/stdin_source.hpp"
#include "support/collect_chunks.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

namespace asio = boost::asio;

namespace loudnest {
namespace {

TEST(SourceQueueTest, EveryChunkArrivesInOrderThenTheSendersEnd) {
    // Far more than the queue holds, so that the sender waits for room again and again.
    constexpr std::size_t kChunks = 20 * SOURCE_QUEUE_CAPACITY;
    asio::io_context io;
    auto queue = std::make_optional(make_source_queue(io.get_executor()));
    std::vector<ChunkPtr> sent;
    for (std::size_t i = 0; i < kChunks; ++i) sent.push_back(std::make_shared<const AudioChunk>());
    // The thread owns the sender, so the sender dies as the thread finishes, and that tells the
    // collector the stream is over.
    std::thread source([&, tx = std::move(queue->tx)]() mutable {
        for (const ChunkPtr& chunk : sent) ASSERT_TRUE(tx.send(chunk));
    });
    auto received = test::collect_chunks(io, queue->rx);
    io.run();
    source.join();
    // Compares shared pointers, not contents: the chunks are all alike, so identity is what shows
    // a lost, repeated or swapped one.
    EXPECT_EQ(received.get(), sent);
}

TEST(SourceQueueTest, ReleasingTheReceiverEndsASendWaitingForRoomAndASleep) {
    asio::io_context io;
    auto queue = std::make_optional(make_source_queue(io.get_executor(), 1));
    ASSERT_TRUE(queue->tx.send(std::make_shared<const AudioChunk>()));
    std::thread source([tx = std::move(queue->tx)]() mutable {
        EXPECT_FALSE(tx.send(std::make_shared<const AudioChunk>()));  // waits: the one place is taken
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(tx.sleep_until(start + std::chrono::hours(1)));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
    });
    // Nothing orders this against the thread: the release may come before its send or during the
    // wait, and both calls must return false either way.
    queue.reset();
    source.join();
}

TEST(SourceQueueTest, ReleasingTheReceiverStopsABlockedSourceWithoutAStatsChange) {
    // The write end stays open and unused, so the read meets neither data nor end of file.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    asio::io_context io;
    auto stats = make_stats();
    auto queue = std::make_optional(make_source_queue(io.get_executor()));
    std::thread source(run_stdin_source, std::move(queue->tx), stats, fds[0]);
    // The source now waits in a read; releasing the receiver must end it.
    queue.reset();
    source.join();
    const AudioSourceStats s = audio_stats_snapshot(*stats);
    EXPECT_TRUE(s.running);
    EXPECT_FALSE(s.last_error);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(SourceQueueTest, FullQueueRefusesOffersAndHoldsSixtyFour) {
    asio::io_context io;
    auto [tx, rx] = make_source_queue(io.get_executor());
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(tx.try_send(std::make_shared<const AudioChunk>()), SourceSender::Offer::Accepted);
    // The context is not run and nothing takes from rx, so the 65th offer finds all 64 places
    // filled.
    EXPECT_EQ(tx.try_send(std::make_shared<const AudioChunk>()), SourceSender::Offer::Full);
}

}  // namespace
}  // namespace loudnest
