/*
 * On each wake-up, empties the handover into a reused buffer, has it cut into chunks, then copies
 * any news of an error or dropped frames into the statistics.
 */
#include "audio/device_forwarder.hpp"

#include <memory>
#include <string>

namespace loudnest {

DeviceForwarder::DeviceForwarder(DeviceHandover& handover, SourceSender& tx, SharedStats& stats)
    : handover_(handover), tx_(tx), stats_(stats) {
    // One second of stereo samples, as much as the device source's ring holds, so that draining it
    // need not reallocate.
    samples_.reserve(std::size_t{CHANNELS} * SAMPLE_RATE);
}

void DeviceForwarder::forward_waiting() {
    samples_.clear();
    handover_.drain(samples_);
    chunker_.push(samples_, [&](AudioChunk chunk) {
        record_frame(stats_, chunk);
        // A chunk that finds the queue full is dropped, as it would be on the audio thread.
        (void)tx_.try_send(std::make_shared<const AudioChunk>(std::move(chunk)));
    });
    if (const std::string* error = handover_.error(); error && !error_recorded_) {
        update_stats(stats_, [&](AudioSourceStats& s) { s.last_error = *error; });
        error_recorded_ = true;
    }
    // The handover's count is a running total, so it replaces the old figure, and only when it has
    // changed.
    if (const std::uint64_t dropped = handover_.dropped_frames(); dropped != dropped_recorded_) {
        update_stats(stats_, [&](AudioSourceStats& s) { s.device_frames_dropped = dropped; });
        dropped_recorded_ = dropped;
    }
}

}  // namespace loudnest
