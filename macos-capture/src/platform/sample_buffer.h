#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/pcm_format.h"
#include "platform/platform_error.h"

namespace loudnest::capture {

// What a sample buffer's contents are. Two descriptions are equal when they describe the same thing.
struct FormatDescription {
    enum class MediaType { audio, video };

    MediaType mediaType = MediaType::audio;
    // Only audio descriptions carry one.
    std::optional<AudioStreamDescription> streamDescription;

    bool operator==(const FormatDescription&) const = default;
};

// One audio buffer of a sample buffer, pointing into the sample buffer's own memory.
struct SourceAudioBuffer {
    std::uint32_t channelCount = 0;
    std::uint32_t byteSize = 0;
    const std::uint8_t* data = nullptr;
};

// A timed piece of media from a capture stream: audio samples or a screen frame.
// It lives only for the call that hands it over.
class SampleBuffer {
public:
    virtual ~SampleBuffer() = default;

    // None when the buffer came without one.
    virtual const FormatDescription* formatDescription() const = 0;
    // The platform's size of the buffer's audio buffer list; 0 when it has none.
    virtual PlatformStatus audioBufferListSize(std::size_t& size) const = 0;
    // The audio buffers, valid while the sample buffer lives.
    virtual PlatformStatus audioBufferList(std::vector<SourceAudioBuffer>& buffers) const = 0;
    // Frames of audio in the buffer.
    virtual std::int64_t numSamples() const = 0;
};

}  // namespace loudnest::capture
