/*
 * Keeps a recorded fragment together with its format, so it can be read after the recorder's
 * callback has returned.
 */
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/sample_buffer.h"

namespace loudnest::capture::pulse {

// A copy of recorded interleaved float32, 48000 Hz, stereo, as a sample buffer.
class PulseSampleBuffer final : public SampleBuffer {
public:
    explicit PulseSampleBuffer(std::span<const std::uint8_t> pcm);

    // Never null, and valid only while this object lives.
    const FormatDescription* formatDescription() const override { return &description_; }
    PlatformStatus audioBufferListSize(std::size_t& size) const override;
    PlatformStatus audioBufferList(std::vector<SourceAudioBuffer>& buffers) const override;
    std::int64_t numSamples() const override;

    // Built once on first use; PulseInputQueues::newInput also compares requested formats with it.
    static const FormatDescription& recordedFormat();

private:
    FormatDescription description_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace loudnest::capture::pulse
