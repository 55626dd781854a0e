#pragma once

#include <memory>
#include <span>

#include "platform/pcm_buffer.h"
#include "platform/pcm_format.h"
#include "platform/sample_buffer.h"

namespace loudnest::capture {

// The sample buffer's audio copied into a new PCM buffer in `format`; throws CaptureError.
std::unique_ptr<PcmBuffer> pcmBuffer(const SampleBuffer& sampleBuffer, const PcmFormat& format);

// Copies each source buffer into the destination buffer at the same index, as many bytes as both
// hold, and sets the destination's byte size to that. Buffers without memory, and buffers past
// the shorter list, are left alone.
void copy(std::span<const SourceAudioBuffer> sourceList, PcmBuffer& to);

}  // namespace loudnest::capture
