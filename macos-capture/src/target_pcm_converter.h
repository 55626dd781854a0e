#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "pcm_bytes.h"
#include "platform/audio_converter.h"
#include "platform/sample_buffer.h"

namespace loudnest::capture {

inline constexpr double targetSampleRate = 48000.0;
inline constexpr std::uint32_t targetChannelCount = 2;

// Frames the converter may write for `inputFrames` at `sourceRate`: the exact ratio truncated,
// plus 16. None when that count does not fit a PCM buffer.
std::optional<std::uint32_t> targetOutputCapacity(std::uint32_t inputFrames, double sourceRate);

// Turns audio sample buffers of any PCM format into interleaved float32, 48000 Hz, stereo.
// Keeps one converter while the buffers' format description stays the same; used by one
// queue at a time, so it needs no lock.
class TargetPCMConverter {
public:
    explicit TargetPCMConverter(AudioConverterFactory& converters) : converters_(converters) {}

    // Not yet sanitized, possibly empty. Throws CaptureError, or the converter's own PlatformError.
    PcmBytes convertToTargetPCM(const SampleBuffer& sampleBuffer);

private:
    AudioConverterFactory& converters_;
    std::unique_ptr<AudioConverter> converter;
    std::optional<FormatDescription> sourceFormatDescription;
};

}  // namespace loudnest::capture
