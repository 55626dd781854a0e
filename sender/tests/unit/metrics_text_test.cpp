/*
 * Renders metrics from hand-filled statistics and looks for one counter in the text.
 */
#include "service/receivers/metrics_text.hpp"

#include <gtest/gtest.h>

namespace loudnest {
namespace {

TEST(MetricsTextTest, DeviceFramesDroppedIsACounterFromTheStatistics) {
    AudioSourceStats capture;
    capture.device_frames_dropped = 1234;
    const ReceiverTotals receivers;
    const ProcessUsage process;
    const std::string text = render_metrics({.capture = capture, .receivers = receivers, .process = process});
    EXPECT_NE(text.find("# HELP loudnest_device_frames_dropped_total "), std::string::npos) << text;
    // The leading newline makes the TYPE line start a line of its own, and the sample with its
    // value must follow directly after it.
    EXPECT_NE(text.find("\n# TYPE loudnest_device_frames_dropped_total counter\n"
                        "loudnest_device_frames_dropped_total 1234\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace loudnest
