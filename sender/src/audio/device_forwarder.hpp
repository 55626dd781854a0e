#pragma once

#include "audio/device_handover.hpp"
#include "audio/source_queue.hpp"
#include "audio/stats.hpp"
#include "audio/stereo_chunker.hpp"

#include <cstdint>
#include <vector>

namespace loudnest {

// The device thread's share of a device stream: takes what the handover holds, cuts it
// into chunks, counts and offers them, and records the stream's first error and the
// frames the handover had to drop. Used by the device thread only.
class DeviceForwarder {
public:
    DeviceForwarder(DeviceHandover& handover, SourceSender& tx, SharedStats& stats);

    // Forwards everything waiting now; called whenever the handover's descriptor is readable.
    void forward_waiting();

private:
    DeviceHandover& handover_;
    SourceSender& tx_;
    SharedStats& stats_;
    StereoChunker chunker_;
    std::vector<float> samples_;
    bool error_recorded_ = false;
    std::uint64_t dropped_recorded_ = 0;
};

}  // namespace loudnest
