/*
 * Runs the test tone source on a local `io_context` and switches its flag off, on, off and on
 * again. Chunks are read from a ring subscription and compared with a fresh generator, so a pause
 * must not skip or restart the waveform.
 */
#include "service/broadcast/test_tone.hpp"

#include "audio/tone.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

namespace asio = boost::asio;

namespace loudnest {
namespace {

TEST(TestToneTest, ToneResumesWhereItStoppedAfterOffAndOn) {
    asio::io_context io;
    auto ring = BroadcastRing::create();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto rx = ring->subscribe(io.get_executor());
    asio::co_spawn(io, run_test_tone_source(ring, flag), asio::detached);

    std::vector<StampedChunkPtr> received;
    const auto collect = [&](std::size_t count) {
        // Relies on the source keeping work queued in `io`; with none left, `run_one` would return
        // at once and the loop would spin.
        while (received.size() < count) {
            io.run_one();
            while (auto item = rx.try_receive()) received.push_back(std::get<StampedChunkPtr>(*item));
        }
    };
    io.run_for(std::chrono::milliseconds(60));  // off: nothing is sent
    EXPECT_FALSE(rx.try_receive());
    flag->store(true);
    collect(2);
    flag->store(false);
    // Gives the source time to notice the flag, then drains what it had already sent, so that
    // `before` counts the chunks up to the pause.
    io.run_for(std::chrono::milliseconds(100));
    while (auto item = rx.try_receive()) received.push_back(std::get<StampedChunkPtr>(*item));
    const std::size_t before = received.size();
    flag->store(true);
    collect(before + 1);

    // Runs through without a break: a phase reset at the pause would differ from it at the first
    // resumed chunk.
    ToneGenerator reference;
    for (const auto& chunk : received) {
        EXPECT_EQ(*chunk->pcm, reference.next_chunk(TEST_TONE_AMPLITUDE));
    }
}

}  // namespace
}  // namespace loudnest
