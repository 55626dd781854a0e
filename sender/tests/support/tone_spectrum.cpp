/*
 * Measures how loud single frequencies are in a block of samples. Each function weights the
 * samples with the same window and runs one Goertzel pass over the whole block per frequency, so
 * the cost grows with samples times frequencies. Single tones are scaled by the sum of the window,
 * bands by the sum of its squares, because there powers are added up.
 */
#include "support/tone_spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace loudnest::test {
namespace {

std::vector<double> blackman_harris(std::size_t n) {
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Dividing by n - 1 makes the window symmetric, with 0.00006 at both ends. It needs at
        // least two samples, as one would give 0/0.
        const double x = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1);
        w[i] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    }
    return w;
}

// Goertzel's power of the windowed samples at `cycles` per sample.
double windowed_power(std::span<const float> samples, const std::vector<double>& window, double cycles) {
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * cycles);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double s = samples[i] * window[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Rounding can push a tiny power below zero, and the callers take its square root.
    return std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2);
}

double windowed_level(std::span<const float> samples, const std::vector<double>& window, double window_sum,
                      double frequency, double rate) {
    // A sine of amplitude A yields a magnitude of A times window_sum / 2, hence the factor 2.
    // Amplitude 0.5 comes out near -6 dB.
    const double amplitude = 2 * std::sqrt(windowed_power(samples, window, frequency / rate)) / window_sum;
    // The small addend keeps silence at about -300 dB, not minus infinity.
    return 20 * std::log10(amplitude + 1e-15);
}

}  // namespace

double level_dbfs(std::span<const float> samples, double frequency, double rate) {
    const auto window = blackman_harris(samples.size());
    double sum = 0;
    for (const double w : window) sum += w;
    return windowed_level(samples, window, sum, frequency, rate);
}

double band_level_dbfs(std::span<const float> samples, double frequency, double spread, double rate) {
    const auto window = blackman_harris(samples.size());
    double squares = 0;
    for (const double w : window) squares += w * w;
    const double n = static_cast<double>(samples.size());
    const double bin = rate / n;
    double power = 0;
    // The edges round outwards: with 1 Hz bins, 440 Hz and a spread of 0.01 cover bins 435 to 445.
    for (double k = std::floor(frequency * (1 - spread) / bin); k <= std::ceil(frequency * (1 + spread) / bin);
         k += 1) {
        power += windowed_power(samples, window, k / n);
    }
    // Half of a sine's power lies at its negative frequency.
    return 20 * std::log10(std::sqrt(4 * power / (n * squares)) + 1e-15);
}

Spur loudest_elsewhere(std::span<const float> samples, std::span<const double> tones, double guard, double rate) {
    const auto window = blackman_harris(samples.size());
    double sum = 0;
    for (const double w : window) sum += w;
    Spur loudest;
    for (double f = 20; f <= 20000; f += 10) {
        const bool near_tone = std::any_of(tones.begin(), tones.end(), [&](double tone) {
            // With a guard of 0.1 a 1000 Hz tone masks 100 Hz on each side, and a 200 Hz tone the
            // minimum of 40 Hz.
            return std::abs(f - tone) <= std::max(40.0, tone * guard);
        });
        if (near_tone) continue;
        const double level = windowed_level(samples, window, sum, f, rate);
        if (level > loudest.dbfs) loudest = Spur{f, level};
    }
    return loudest;
}

}  // namespace loudnest::test
