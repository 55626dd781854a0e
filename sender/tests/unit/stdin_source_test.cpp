#include "audio/stdin_source.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

namespace asio = boost::asio;

namespace loudnest {
namespace {

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

struct StdinRun {
    std::vector<ChunkPtr> chunks;
    AudioSourceStats stats;
};

// Feeds `input` into a pipe in writes of `write_size` and collects what the source queues.
StdinRun run_with_input(const std::vector<std::uint8_t>& input, std::size_t write_size) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    asio::io_context io;
    auto stats = make_stats();
    auto [tx, rx] = make_source_queue(io.get_executor());
    std::thread source(run_stdin_source, std::move(tx), stats, fds[0]);
    std::thread writer([&] {
        for (std::size_t at = 0; at < input.size(); at += write_size) {
            const std::size_t n = std::min(write_size, input.size() - at);
            EXPECT_EQ(::write(fds[1], input.data() + at, n), static_cast<ssize_t>(n));
        }
        ::close(fds[1]);
    });
    auto collected = asio::co_spawn(
        io,
        [&rx]() -> asio::awaitable<std::vector<ChunkPtr>> {
            std::vector<ChunkPtr> chunks;
            while (ChunkPtr chunk = co_await rx.receive()) chunks.push_back(std::move(chunk));
            co_return chunks;
        },
        asio::use_future);
    io.run();
    writer.join();
    source.join();
    ::close(fds[0]);
    return {collected.get(), audio_stats_snapshot(*stats)};
}

TEST(StdinSourceTest, SameChunksWhateverTheWriteSize) {
    const auto input = pattern(CHUNK_BYTES * 3 + 100);
    for (std::size_t write_size : {1ul, 7ul, 4096ul, 7680ul, 7681ul, 100000ul}) {
        const StdinRun run = run_with_input(input, write_size);
        ASSERT_EQ(run.chunks.size(), 3u) << write_size;
        for (std::size_t i = 0; i < 3; ++i) {
            ASSERT_TRUE(std::equal(run.chunks[i]->begin(), run.chunks[i]->end(), input.begin() + i * CHUNK_BYTES))
                << "chunk " << i << " at write size " << write_size;
        }
        EXPECT_EQ(run.stats.frames, 3u);
        EXPECT_EQ(run.stats.bytes, 23040u);
        EXPECT_FALSE(run.stats.running);
        EXPECT_EQ(run.stats.last_error, "stdin stopped: early eof");
        EXPECT_EQ(run.stats.source, "stdin");
    }
}

TEST(StdinSourceTest, EmptyInputStopsAtOnce) {
    const StdinRun run = run_with_input({}, 1);
    EXPECT_TRUE(run.chunks.empty());
    EXPECT_EQ(run.stats.frames, 0u);
    EXPECT_FALSE(run.stats.running);
    EXPECT_EQ(run.stats.last_error, "stdin stopped: early eof");
}

TEST(StdinSourceTest, ReadErrorCarriesTheSystemText) {
    asio::io_context io;
    auto stats = make_stats();
    auto [tx, rx] = make_source_queue(io.get_executor());
    const int write_only = ::open("/dev/null", O_WRONLY);
    run_stdin_source(std::move(tx), stats, write_only);
    ::close(write_only);
    EXPECT_EQ(audio_stats_snapshot(*stats).last_error, "stdin stopped: Bad file descriptor (os error 9)");
}

TEST(SourceQueueTest, ReleasingTheReceiverStopsABlockedSourceWithoutAStatsChange) {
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
    for (int i = 0; i < 64; ++i) ASSERT_EQ(tx.try_send(std::make_shared<const AudioChunk>()), SourceSender::Offer::Accepted);
    EXPECT_EQ(tx.try_send(std::make_shared<const AudioChunk>()), SourceSender::Offer::Full);
}

}  // namespace
}  // namespace loudnest
