#pragma once

#include <cstddef>

namespace loudnest::helper {

// Makes samples safe for the sender: NaN and infinities become +0.0, the rest is clamped to
// ±SAMPLE_LIMIT; values inside are kept bit for bit, -0.0 included. `in` and `out` may be the
// same memory.
void sanitize_samples(const float* in, float* out, std::size_t count);

}  // namespace loudnest::helper
