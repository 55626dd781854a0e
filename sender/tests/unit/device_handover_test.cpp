/*
 * Exercises the passage of audio from a device callback to a reader: push takes blocks of samples,
 * drain appends them as interleaved stereo floats, and a pollable descriptor tells the reader that
 * something is waiting. The first test runs the two sides on separate threads and tolerates no
 * loss. The others use one thread to check the overflow count and the stored error.
 */
#include "audio/device_handover.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <thread>

namespace loudnest {
namespace {

// The zero timeout makes poll return at once, so this reports the present state without waiting or
// consuming anything.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

TEST(DeviceHandoverTest, FramesCrossInOrderAsStereoWhileTheCallbackNeverWaits) {
    constexpr std::size_t kBlocks = 2000;
    constexpr std::size_t kFrames = 257;  // not a multiple of the callback's own batch
    DeviceHandover handover(4096);
    std::thread audio([&] {
        std::vector<std::int16_t> mono(kFrames);
        for (std::size_t block = 0; block < kBlocks; ++block) {
            // The sample value is the running frame number, wrapped at 32768 to fit a signed
            // 16-bit sample. The reader can then work out the expected value from position alone:
            // the first frame of block 1 is 257.
            for (std::size_t i = 0; i < kFrames; ++i)
                mono[i] = static_cast<std::int16_t>((block * kFrames + i) % 32768);
            handover.push(mono.data(), kFrames, 1);
            // Waits for the reader to take the block, so the ring never fills and every frame must arrive.
            while (readable(handover.ready_fd()) && handover.dropped_frames() == 0) std::this_thread::yield();
        }
    });
    std::vector<float> received;
    // Waits for 2 * 2000 * 257 = 1,028,000 floats. A dropped frame would put that total out of
    // reach, so a drop also ends the loop.
    while (received.size() < 2 * kBlocks * kFrames && handover.dropped_frames() == 0) {
        pollfd p{handover.ready_fd(), POLLIN, 0};
        ASSERT_GE(::poll(&p, 1, 5000), 0);
        handover.drain(received);
    }
    audio.join();
    ASSERT_EQ(handover.dropped_frames(), 0u);
    ASSERT_EQ(received.size(), 2 * kBlocks * kFrames);
    for (std::size_t frame = 0; frame < kBlocks * kFrames; ++frame) {
        const float expected = sample_to_f32(static_cast<std::int16_t>(frame % 32768));
        ASSERT_EQ(received[2 * frame], expected) << frame;
        ASSERT_EQ(received[2 * frame + 1], expected) << "mono goes to both sides, frame " << frame;
    }
    EXPECT_FALSE(readable(handover.ready_fd())) << "quiet once drained";
}

TEST(DeviceHandoverTest, WhatDoesNotFitIsDroppedAndCountedAndExtraChannelsIgnored) {
    DeviceHandover handover(100);
    // Sample values equal their index, so frame 1 of the four-channel input starts with 4 and 5,
    // the pair expected at received[2] and received[3].
    std::vector<float> quad(4 * 150);
    for (std::size_t i = 0; i < quad.size(); ++i) quad[i] = static_cast<float>(i);
    handover.push(quad.data(), 150, 4);
    // 150 frames offered to a capacity of 100 lose 50. The earliest frames are the ones kept, as
    // the values from 0 onwards show.
    EXPECT_EQ(handover.dropped_frames(), 50u);
    std::vector<float> received;
    handover.drain(received);
    ASSERT_EQ(received.size(), 200u);
    EXPECT_EQ(received[0], 0.0f);
    EXPECT_EQ(received[1], 1.0f);
    EXPECT_EQ(received[2], 4.0f) << "channels past the second are skipped";
    EXPECT_EQ(received[3], 5.0f);
}

TEST(DeviceHandoverTest, OnlyTheFirstErrorIsKeptAndItRings) {
    DeviceHandover handover(16);
    EXPECT_EQ(handover.error(), nullptr);
    handover.report_error("input stream error: first");
    handover.report_error("input stream error: second");
    // An error makes the descriptor readable even though no audio was pushed, so a reader blocked
    // in poll wakes up to see it.
    EXPECT_TRUE(readable(handover.ready_fd()));
    ASSERT_NE(handover.error(), nullptr);
    EXPECT_EQ(*handover.error(), "input stream error: first");
}

}  // namespace
}  // namespace loudnest
