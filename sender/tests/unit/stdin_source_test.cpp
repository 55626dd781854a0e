/*
 * Drives the stdin source through real descriptors and checks the chunks and the final stats.
 * However the writer splits its data, the source must put whole chunks together across short
 * reads, drop an incomplete tail and record why it stopped.
 */
#include "audio/stdin_source.hpp"

#include "support/stdin_pipe_run.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace asio = boost::asio;

namespace loudnest {
namespace {

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // The cast wraps to one byte, and the i / 251 term keeps the pattern from repeating every 256
    // bytes: index 0 gives 0, index 256 gives 1. Chunks cut at the wrong offset therefore differ.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

TEST(StdinSourceTest, SameChunksAtEverySplitSizeUpToOneChunkPlusOne) {
    // The last 100 bytes fill no chunk, so they appear neither in the chunks nor in the byte
    // count.
    const auto input = pattern(CHUNK_BYTES * 2 + 100);
    for (std::size_t write_size = 1; write_size <= CHUNK_BYTES + 1; ++write_size) {
        const test::StdinPipeRun run = test::run_stdin_source_over_pipe(input, std::span(&write_size, 1));
        ASSERT_EQ(run.chunks.size(), 2u) << "write size " << write_size;
        for (std::size_t i = 0; i < 2; ++i) {
            ASSERT_TRUE(std::equal(run.chunks[i]->begin(), run.chunks[i]->end(), input.begin() + i * CHUNK_BYTES))
                << "chunk " << i << " at write size " << write_size;
        }
        ASSERT_EQ(run.stats.frames, 2u) << "write size " << write_size;
        ASSERT_EQ(run.stats.bytes, 2 * CHUNK_BYTES) << "write size " << write_size;
        ASSERT_FALSE(run.stats.running) << "write size " << write_size;
        ASSERT_EQ(run.stats.last_error, "stdin stopped: early eof") << "write size " << write_size;
        ASSERT_EQ(run.stats.source, "stdin");
    }
}

TEST(StdinSourceTest, EmptyInputStopsAtOnce) {
    const std::size_t write_size = 1;
    const test::StdinPipeRun run = test::run_stdin_source_over_pipe({}, std::span(&write_size, 1));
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
    // Runs on this thread with rx still alive, so the failed read on a write-only descriptor is
    // what ends it.
    run_stdin_source(std::move(tx), stats, write_only);
    ::close(write_only);
    EXPECT_EQ(audio_stats_snapshot(*stats).last_error, "stdin stopped: Bad file descriptor (os error 9)");
}

}  // namespace
}  // namespace loudnest
