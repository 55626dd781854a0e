#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pcm_bytes.h"

namespace loudnest::capture {

// The loudest sample the helper ever writes, either sign.
inline constexpr float pcmSampleBound = 0.95f;

// Interleaved float32 bytes made safe for the sender: NaN and infinities become 0.0, the rest is
// clamped to ±pcmSampleBound (values inside are kept bit for bit, -0.0 included). A trailing
// partial sample is dropped.
PcmBytes sanitizedInterleavedFloatPCM(std::span<const std::uint8_t> bytes);
// The same, done in the given bytes' own memory.
PcmBytes sanitizedInterleavedFloatPCM(PcmBytes&& bytes);

// The sample pass itself; `in` and `out` may be the same memory, neither need be aligned.
void sanitizeFloatSamples(const std::uint8_t* in, std::uint8_t* out, std::size_t sampleCount);

}  // namespace loudnest::capture
