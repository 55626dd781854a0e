#pragma once

// Sample buffers made up by tests: any description, any buffers, any failure of the
// audio-buffer-list queries.

#include <optional>
#include <vector>

#include "platform/sample_buffer.h"

namespace loudnest::capture::standin {

struct StandinAudioBuffer {
    std::uint32_t channelCount = 0;
    std::vector<std::uint8_t> bytes;
    // A buffer whose data pointer is missing.
    bool withoutData = false;
};

class StandinSampleBuffer final : public SampleBuffer {
public:
    std::optional<FormatDescription> description;
    PlatformStatus listSizeStatus = statusOK;
    // Set from the buffers unless given.
    std::optional<std::size_t> listSize;
    PlatformStatus listStatus = statusOK;
    std::vector<StandinAudioBuffer> buffers;
    std::int64_t frames = 0;

    const FormatDescription* formatDescription() const override { return description ? &*description : nullptr; }
    PlatformStatus audioBufferListSize(std::size_t& size) const override;
    PlatformStatus audioBufferList(std::vector<SourceAudioBuffer>& list) const override;
    std::int64_t numSamples() const override { return frames; }

    // Linear PCM as a capture stream describes it.
    static AudioStreamDescription pcmDescription(CommonFormat format, double sampleRate, std::uint32_t channels,
                                                 bool interleaved);
    // Float32 planes, one per channel.
    static StandinSampleBuffer planarFloat(double sampleRate, const std::vector<std::vector<float>>& planes);
    // Interleaved samples of any common format, given as floats in [-1, 1].
    static StandinSampleBuffer interleaved(CommonFormat format, double sampleRate, std::uint32_t channels,
                                           const std::vector<float>& samples);
    static StandinSampleBuffer screenFrame();
};

}  // namespace loudnest::capture::standin
