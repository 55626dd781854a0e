#pragma once

// Audio converter on libsoxr.
// Implemented: any common-format PCM in (float32/64, int16/32, interleaved or planar, any
// channel count and rate) to planar float32 at any rate; one channel is copied to every output
// channel, otherwise channels are taken in order and missing ones are silent.
// Missing: other target formats (no converter is made), downmixing.

#include <memory>

#include "platform/audio_converter.h"

namespace loudnest::capture::soxr {

class SoxrAudioConverterFactory final : public AudioConverterFactory {
public:
    std::unique_ptr<AudioConverter> makeConverter(const PcmFormat& from, const PcmFormat& to) override;
};

}  // namespace loudnest::capture::soxr
