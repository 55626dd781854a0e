#pragma once

#include <vector>

namespace loudnest::e2e {

// Power of `frequency` in `samples` taken at `rate` (Goertzel, Hann-windowed).
double power_at(const std::vector<float>& samples, double frequency, double rate);

// The strongest frequency between 200 and 1000 Hz, in 2 Hz steps.
double dominant_frequency(const std::vector<float>& samples, double rate);

}  // namespace loudnest::e2e
