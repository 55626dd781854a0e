/*
 * Runs the fan_out_audio coroutine between a source queue and a broadcast ring, with the
 * io_context stepped by the test. Chunks enter through try_send, the coroutine moves them to the
 * ring, and a subscriber reads them back with try_receive. Destroying the sender ends the
 * coroutine, and that in turn lets io.run return.
 */
#include "service/broadcast/fan_out.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <optional>

namespace asio = boost::asio;

namespace loudnest {
namespace {

ChunkPtr chunk_with(std::uint8_t marker) { return std::make_shared<const AudioChunk>(AudioChunk{marker}); }

TEST(FanOutTest, MovesChunksInOrderUnchangedAndEndsWithTheSource) {
    asio::io_context io;
    SourceQueue queue = make_source_queue(io.get_executor());
    // Held in an optional so that reset can destroy the sender at a chosen moment.
    std::optional<SourceSender> source(std::move(queue.tx));
    auto ring = BroadcastRing::create();
    bool ended = false;
    asio::co_spawn(io, fan_out_audio(std::move(queue.rx), ring), [&](std::exception_ptr error) {
        EXPECT_FALSE(error);
        ended = true;
    });

    // Nobody listens: the chunks are taken and dropped, the source is not held up.
    for (std::uint8_t i = 0; i < 2 * SOURCE_QUEUE_CAPACITY; ++i) {
        // Twice the queue's capacity is sent, so this is accepted throughout only if the poll
        // after each send lets the coroutine empty the queue.
        ASSERT_EQ(source->try_send(chunk_with(i)), SourceSender::Offer::Accepted) << int(i);
        io.poll();
    }
    auto rx = ring->subscribe(io.get_executor());
    std::vector<ChunkPtr> sent;
    for (std::uint8_t i = 0; i < 5; ++i) {
        sent.push_back(chunk_with(i));
        ASSERT_EQ(source->try_send(sent.back()), SourceSender::Offer::Accepted);
    }
    // The five chunks are still queued here; they must be delivered before the coroutine ends.
    source.reset();
    io.run();
    EXPECT_TRUE(ended);

    for (const ChunkPtr& expected : sent) {
        auto item = rx.try_receive();
        ASSERT_TRUE(item && std::holds_alternative<StampedChunkPtr>(*item));
        EXPECT_EQ(std::get<StampedChunkPtr>(*item)->pcm, expected) << "the very chunk the source made";
    }
    EXPECT_FALSE(rx.try_receive()) << "nothing from before the subscription";
}

}  // namespace
}  // namespace loudnest
