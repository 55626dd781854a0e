/*
 * Presents one recorded fragment as a sample buffer with a fixed format and a single interleaved
 * stereo buffer.
 */
#include "platform/pulse/pulse_sample_buffer.h"

#include "platform/pulse/pulse_recorder.h"

namespace loudnest::capture::pulse {

const FormatDescription& PulseSampleBuffer::recordedFormat() {
    static const FormatDescription format = [] {
        AudioStreamDescription stream;
        stream.sampleRate = PulseRecorder::sampleRate;
        stream.formatID = linearPCMFormatID;
        stream.formatFlags = formatFlag::isFloat | formatFlag::isPacked;
        // With uncompressed samples a packet is one frame: 2 channels of 32 bits make 8 bytes.
        stream.bytesPerPacket = PulseRecorder::bytesPerFrame;
        stream.framesPerPacket = 1;
        stream.bytesPerFrame = PulseRecorder::bytesPerFrame;
        stream.channelsPerFrame = 2;
        stream.bitsPerChannel = 32;
        return FormatDescription{FormatDescription::MediaType::audio, stream};
    }();
    return format;
}

PulseSampleBuffer::PulseSampleBuffer(std::span<const std::uint8_t> pcm)
    : description_(recordedFormat()), bytes_(pcm.begin(), pcm.end()) {}

// Counts two 32-bit fields ahead of the one buffer entry.
PlatformStatus PulseSampleBuffer::audioBufferListSize(std::size_t& size) const {
    // One interleaved buffer.
    size = sizeof(std::uint32_t) * 2 + sizeof(SourceAudioBuffer);
    return statusOK;
}

PlatformStatus PulseSampleBuffer::audioBufferList(std::vector<SourceAudioBuffer>& buffers) const {
    // The entry gets the address of bytes_, so this object must outlive any use of it.
    buffers.assign(1, SourceAudioBuffer{2, static_cast<std::uint32_t>(bytes_.size()), bytes_.data()});
    return statusOK;
}

std::int64_t PulseSampleBuffer::numSamples() const {
    // Counts frames, not single channel values: 3840 bytes are 480. An incomplete last frame is
    // left out.
    return static_cast<std::int64_t>(bytes_.size() / PulseRecorder::bytesPerFrame);
}

}  // namespace loudnest::capture::pulse
