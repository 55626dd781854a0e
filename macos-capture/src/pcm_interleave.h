#pragma once

#include "pcm_bytes.h"
#include "platform/pcm_buffer.h"

namespace loudnest::capture {

// Left then right for each frame of a planar float32 buffer, taken from channels
// min(0, c-1) and min(1, c-1), so a mono buffer has its one channel written twice.
// Empty when the buffer has no float planes.
PcmBytes interleavedFloatPCM(const PcmBuffer& buffer);

}  // namespace loudnest::capture
