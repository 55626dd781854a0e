#include "tone_analysis.hpp"

#include <cmath>
#include <numbers>

namespace loudnest::e2e {

double power_at(const std::vector<float>& samples, double frequency, double rate) {
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
    double s1 = 0.0, s2 = 0.0;
    const double n = static_cast<double>(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (n - 1));
        const double s0 = samples[i] * window + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

double dominant_frequency(const std::vector<float>& samples, double rate) {
    double best = 0.0, best_power = -1.0;
    for (double f = 200.0; f <= 1000.0; f += 2.0) {
        const double power = power_at(samples, f, rate);
        if (power > best_power) {
            best = f;
            best_power = power;
        }
    }
    return best;
}

}  // namespace loudnest::e2e
