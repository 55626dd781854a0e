/*
 * Builds sample buffers in memory and answers the queries a captured buffer would. The factory
 * functions pair a linear PCM description with bytes laid out to match it: one buffer per channel
 * for planar audio, a single shared buffer for interleaved audio, and none for a screen frame. The
 * two list queries then read those buffers back. When a status other than statusOK has been set,
 * they return it and leave the caller's argument untouched.
 */
#include "platform/standin/standin_sample_buffer.h"

#include <cmath>
#include <cstring>

namespace loudnest::capture::standin {

namespace {

template <typename T>
void append(std::vector<std::uint8_t>& bytes, T value) {
    const auto offset = bytes.size();
    bytes.resize(offset + sizeof(T));
    // The data pointer is taken after the resize, because growing may move the storage. The
    // value's bytes go in host byte order.
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

void appendSample(std::vector<std::uint8_t>& bytes, CommonFormat format, float sample) {
    switch (format) {
    case CommonFormat::float32: append(bytes, sample); break;
    case CommonFormat::float64: append(bytes, double(sample)); break;
    // Full scale is 32767 on both sides: 1.0 gives 32767, -1.0 gives -32767, and 0.5 gives
    // 16383.5, which rounds away from zero to 16384.
    case CommonFormat::int16: append(bytes, std::int16_t(std::lround(sample * 32767.0f))); break;
    // Scaled in double because a float cannot hold 2147483647; it would round up to 2147483648,
    // one past the int32 range.
    case CommonFormat::int32: append(bytes, std::int32_t(std::llround(double(sample) * 2147483647.0))); break;
    case CommonFormat::other: break;
    }
}

}  // namespace

PlatformStatus StandinSampleBuffer::audioBufferListSize(std::size_t& size) const {
    if (listSizeStatus != statusOK) return listSizeStatus;
    // A given listSize wins, even zero. Otherwise two buffers give 8 + 16 * 2 = 40.
    size = listSize.value_or(buffers.empty() ? 0 : 8 + 16 * buffers.size());
    return statusOK;
}

PlatformStatus StandinSampleBuffer::audioBufferList(std::vector<SourceAudioBuffer>& list) const {
    if (listStatus != statusOK) return listStatus;
    list.clear();
    for (const auto& buffer : buffers) {
        // The entries point into this object's own bytes, so they hold only while it lives and its
        // buffers stay unchanged. A buffer marked withoutData still reports its byte size.
        list.push_back({buffer.channelCount, static_cast<std::uint32_t>(buffer.bytes.size()),
                        buffer.withoutData ? nullptr : buffer.bytes.data()});
    }
    return statusOK;
}

AudioStreamDescription StandinSampleBuffer::pcmDescription(CommonFormat format, double sampleRate,
                                                           std::uint32_t channels, bool interleaved) {
    const std::uint32_t bytes = format == CommonFormat::int16 ? 2 : format == CommonFormat::float64 ? 8 : 4;
    AudioStreamDescription description;
    description.sampleRate = sampleRate;
    description.formatID = linearPCMFormatID;
    description.formatFlags = formatFlag::isPacked |
                              (format == CommonFormat::float32 || format == CommonFormat::float64
                                   ? formatFlag::isFloat
                                   : formatFlag::isSignedInteger) |
                              (interleaved ? 0 : formatFlag::isNonInterleaved);
    // An interleaved frame spans all channels, so int16 stereo takes 2 * 2 = 4 bytes; a planar
    // frame counts one channel, as each channel has its own buffer.
    description.bytesPerFrame = interleaved ? bytes * channels : bytes;
    description.bytesPerPacket = description.bytesPerFrame;
    description.framesPerPacket = 1;
    description.channelsPerFrame = channels;
    description.bitsPerChannel = bytes * 8;
    return description;
}

StandinSampleBuffer StandinSampleBuffer::planarFloat(double sampleRate, const std::vector<std::vector<float>>& planes) {
    StandinSampleBuffer buffer;
    const auto channels = static_cast<std::uint32_t>(planes.size());
    buffer.description = FormatDescription{FormatDescription::MediaType::audio,
                                           pcmDescription(CommonFormat::float32, sampleRate, channels, false)};
    for (const auto& plane : planes) {
        StandinAudioBuffer audio{1, {}};
        for (float sample : plane) append(audio.bytes, sample);
        buffer.buffers.push_back(std::move(audio));
    }
    // The first plane alone sets the frame count; planes of other lengths keep their own byte
    // sizes.
    buffer.frames = planes.empty() ? 0 : static_cast<std::int64_t>(planes.front().size());
    return buffer;
}

StandinSampleBuffer StandinSampleBuffer::interleaved(CommonFormat format, double sampleRate, std::uint32_t channels,
                                                     const std::vector<float>& samples) {
    StandinSampleBuffer buffer;
    buffer.description = FormatDescription{FormatDescription::MediaType::audio,
                                           pcmDescription(format, sampleRate, channels, true)};
    StandinAudioBuffer audio{channels, {}};
    for (float sample : samples) appendSample(audio.bytes, format, sample);
    buffer.buffers.push_back(std::move(audio));
    // Needs at least one channel. 960 stereo samples make 480 frames.
    buffer.frames = static_cast<std::int64_t>(samples.size() / channels);
    return buffer;
}

StandinSampleBuffer StandinSampleBuffer::screenFrame() {
    StandinSampleBuffer buffer;
    buffer.description = FormatDescription{FormatDescription::MediaType::video, std::nullopt};
    return buffer;
}

}  // namespace loudnest::capture::standin
