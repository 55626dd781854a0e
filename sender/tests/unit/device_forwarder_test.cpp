/*
 * Pushes blocks into a DeviceHandover as a device callback would, and lets a DeviceForwarder turn
 * them into queued chunks and statistics. Everything runs on one thread, so forward_waiting sees
 * exactly what was pushed before it. The sender is closed at the end so that the collector can
 * finish.
 */
#include "audio/device_forwarder.hpp"
#include "support/collect_chunks.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace asio = boost::asio;

namespace loudnest {
namespace {

TEST(DeviceForwarderTest, ChunksAreCountedAndOfferedAndDropsAndTheFirstErrorReachTheStatistics) {
    asio::io_context io;
    SourceQueue queue = make_source_queue(io.get_executor());
    std::optional<SourceSender> tx(std::move(queue.tx));
    SharedStats stats;
    // Room for one chunk and 100 frames more.
    DeviceHandover handover(CHUNK_FRAMES + 100);
    // Two chunks of frames meet room for one chunk and 100 frames. With 960 frames to a chunk,
    // 1060 of 1920 fit and 860 are dropped. 16384 becomes a level of 0.5.
    const std::vector<std::int16_t> mono(2 * CHUNK_FRAMES, 16384);
    {
        // The forwarder uses *tx, so its scope must end before tx is reset.
        DeviceForwarder forwarder(handover, *tx, stats);
        handover.push(mono.data(), mono.size(), 1);
        handover.report_error("input stream error: first");
        forwarder.forward_waiting();
        AudioSourceStats s = audio_stats_snapshot(stats);
        EXPECT_EQ(s.frames, 1u);
        EXPECT_EQ(s.device_frames_dropped, CHUNK_FRAMES - 100);
        EXPECT_EQ(s.last_error, "input stream error: first");

        // Overwritten so that a second recording of the same error would show.
        update_stats(stats, [](AudioSourceStats& st) { st.last_error = "replaced"; });
        handover.push(mono.data(), CHUNK_FRAMES, 1);
        forwarder.forward_waiting();
        s = audio_stats_snapshot(stats);
        EXPECT_EQ(s.frames, 2u) << "the 100 frames left over and the next block make a chunk";
        EXPECT_EQ(s.device_frames_dropped, CHUNK_FRAMES - 100) << "a drop is counted once";
        EXPECT_EQ(s.last_error, "replaced") << "the error is recorded once";
        EXPECT_FLOAT_EQ(s.peak_level, 0.5f);
    }
    // Ends the queue; without it the collector would keep waiting for chunks.
    tx.reset();
    auto received = test::collect_chunks(io, queue.rx);
    io.run();
    const std::vector<ChunkPtr> chunks = received.get();
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[1]->size(), CHUNK_BYTES);
}

}  // namespace
}  // namespace loudnest
