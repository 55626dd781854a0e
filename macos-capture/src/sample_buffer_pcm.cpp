/*
 * Turns a captured sample buffer into a PCM buffer that owns its memory. It asks for the size of
 * the buffer list, then for the list itself, allocates for the frame count and copies the bytes
 * across, throwing a CaptureError as soon as a step fails. The copy converts nothing, so the
 * requested format must match the layout of the source.
 */
#include "sample_buffer_pcm.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "capture_error.h"

namespace loudnest::capture {

std::unique_ptr<PcmBuffer> pcmBuffer(const SampleBuffer& sampleBuffer, const PcmFormat& format) {
    std::size_t listSize = 0;
    if (const PlatformStatus status = sampleBuffer.audioBufferListSize(listSize); status != statusOK) {
        throw CaptureError(CaptureError::Kind::audioBufferListUnavailable, status);
    }
    // A query can succeed and still find no audio buffers; that counts as unavailable too, with
    // status 0.
    if (listSize == 0) throw CaptureError(CaptureError::Kind::audioBufferListUnavailable, 0);

    std::vector<SourceAudioBuffer> sourceList;
    if (const PlatformStatus status = sampleBuffer.audioBufferList(sourceList); status != statusOK) {
        throw CaptureError(CaptureError::Kind::audioBufferListUnavailable, status);
    }

    // A PCM buffer counts frames in 32 bits; a count it cannot hold is one it cannot allocate.
    const std::int64_t frames = sampleBuffer.numSamples();
    if (frames < 0 || frames > std::numeric_limits<std::uint32_t>::max()) {
        throw CaptureError(CaptureError::Kind::bufferAllocationFailed);
    }
    auto buffer = PcmBuffer::make(format, static_cast<std::uint32_t>(frames));
    if (!buffer) throw CaptureError(CaptureError::Kind::bufferAllocationFailed);
    buffer->setFrameLength(static_cast<std::uint32_t>(frames));
    copy(sourceList, *buffer);
    return buffer;
}

void copy(std::span<const SourceAudioBuffer> sourceList, PcmBuffer& to) {
    const auto destinationList = to.mutableAudioBufferList();
    const std::size_t count = std::min(sourceList.size(), destinationList.size());
    for (std::size_t i = 0; i < count; ++i) {
        const SourceAudioBuffer& source = sourceList[i];
        AudioBuffer& destination = destinationList[i];
        if (source.data == nullptr || destination.data == nullptr) continue;
        // Taking the smaller size keeps both the read and the write in bounds: 4096 source bytes
        // into a 3840-byte destination copy 3840.
        const std::uint32_t bytes = std::min(source.byteSize, destination.byteSize);
        std::memcpy(destination.data, source.data, bytes);
        destination.byteSize = bytes;
    }
}

}  // namespace loudnest::capture
