/*
 * Measures recorded sound: how strong one frequency is, how far one recording lags another, and
 * where a steady tone falls silent. Single-frequency power is the base for dominant_frequency and
 * tone_purity; purity_by_second applies the latter to one-second slices and marks those with gaps,
 * so that worst_second can pass over them. lag_between uses an FFT correlator kept in a
 * process-wide cache, which ties it to one thread at a time. loud_left_channel supplies samples
 * from a WebSocket client whose format message has already been read.
 */
#include "tone_analysis.hpp"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>
#include <stdexcept>

namespace loudnest::e2e {

// One pass gives the power at a single frequency without an FFT. The result is not divided by the
// sample count, so it grows with the recording and compares only with powers taken over equally
// many samples. No samples give 0.
double power_at(const std::vector<float>& samples, double frequency, double rate) {
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
    double s1 = 0.0, s2 = 0.0;
    const double n = static_cast<double>(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The window falls to 0 at both ends, so a tone cut off in mid-cycle leaks little into
        // distant frequencies; without it the cut itself would count as noise in tone_purity.
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (n - 1));
        const double s0 = samples[i] * window + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

double dominant_frequency(const std::vector<float>& samples, double rate) {
    // Starting below zero lets the first candidate win even over silence: empty or all-zero
    // samples answer 200. Of equal powers the lower frequency stays.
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

namespace {

// FFTW's buffers and plans for one transform size; plans are costly, so each size is
// planned once. Callers use it from one thread at a time (FFTW's planner is not thread-safe).
class Correlator {
public:
    // A real transform of `size` values has size / 2 + 1 distinct complex bins, so 16384 samples
    // need 8193.
    explicit Correlator(std::size_t size)
        : size_(size),
          real_(fftwf_alloc_real(size)),
          spectrum_a_(fftwf_alloc_complex(size / 2 + 1)),
          spectrum_b_(fftwf_alloc_complex(size / 2 + 1)) {
        if (!real_ || !spectrum_a_ || !spectrum_b_) throw std::bad_alloc();
        // The plans are bound to these buffers, which must therefore stay in place as long as the
        // plans do.
        forward_a_ = fftwf_plan_dft_r2c_1d(static_cast<int>(size), real_, spectrum_a_, FFTW_ESTIMATE);
        forward_b_ = fftwf_plan_dft_r2c_1d(static_cast<int>(size), real_, spectrum_b_, FFTW_ESTIMATE);
        backward_ = fftwf_plan_dft_c2r_1d(static_cast<int>(size), spectrum_a_, real_, FFTW_ESTIMATE);
    }
    ~Correlator() {
        fftwf_destroy_plan(forward_a_);
        fftwf_destroy_plan(forward_b_);
        fftwf_destroy_plan(backward_);
        fftwf_free(real_);
        fftwf_free(spectrum_a_);
        fftwf_free(spectrum_b_);
    }
    // A copy would free the same buffers and plans a second time.
    Correlator(const Correlator&) = delete;
    Correlator& operator=(const Correlator&) = delete;

    // sum over n of a[n] * b[n + j] for j from 0 to `count` - 1 (b is the longer one).
    std::vector<double> correlate(std::span<const float> a, std::span<const float> b, std::size_t count) {
        // Both inputs pass through real_, so the spectrum of `a` has to be taken before `b`
        // overwrites it.
        load(a);
        fftwf_execute(forward_a_);
        load(b);
        fftwf_execute(forward_b_);
        for (std::size_t i = 0; i <= size_ / 2; ++i) {
            const std::complex<float> x(spectrum_a_[i][0], spectrum_a_[i][1]);
            const std::complex<float> y(spectrum_b_[i][0], spectrum_b_[i][1]);
            // The conjugate makes this a correlation instead of a convolution; conjugating y
            // instead would reverse the sign of the lags.
            const std::complex<float> product = std::conj(x) * y;
            spectrum_a_[i][0] = product.real();
            spectrum_a_[i][1] = product.imag();
        }
        // This transform may destroy its input, which the next call refills anyway. FFTW leaves
        // the result multiplied by size_, hence the division below.
        fftwf_execute(backward_);
        std::vector<double> out(count);
        for (std::size_t j = 0; j < count; ++j) out[j] = real_[j] / static_cast<double>(size_);
        return out;
    }

private:
    // The zeros pad the input and also wipe what an earlier load or the backward transform left.
    // `samples` may hold at most size_ values.
    void load(std::span<const float> samples) {
        std::copy(samples.begin(), samples.end(), real_);
        std::fill(real_ + samples.size(), real_ + size_, 0.0f);
    }

    std::size_t size_;
    float* real_;
    fftwf_complex* spectrum_a_;
    fftwf_complex* spectrum_b_;
    fftwf_plan forward_a_ = nullptr;
    fftwf_plan forward_b_ = nullptr;
    fftwf_plan backward_ = nullptr;
};

// Entries are never erased, so the reference stays valid. If construction throws, the slot stays
// empty and the next call tries again.
Correlator& correlator_for(std::size_t size) {
    static std::map<std::size_t, std::unique_ptr<Correlator>> planned;
    auto& slot = planned[size];
    if (!slot) slot = std::make_unique<Correlator>(size);
    return *slot;
}

}  // namespace

Lag lag_between(std::span<const float> earlier, std::span<const float> later, std::size_t from, std::size_t length,
                std::size_t max_lag) {
    // The first test also keeps from - max_lag, which is unsigned, from wrapping round to a huge
    // offset.
    if (from < max_lag || from + length + max_lag > later.size() || from + length > earlier.size() || length == 0) {
        throw std::invalid_argument("lag_between: the window and its search range do not fit the recordings");
    }
    const std::span<const float> a = earlier.subspan(from, length);
    // Index j of the correlation stands for a lag of j - max_lag. With length 4800 and max_lag
    // 480, b has 5760 frames, the transform size is 16384, and index 480 of 961 means no lag.
    const std::span<const float> b = later.subspan(from - max_lag, length + 2 * max_lag);
    std::size_t size = 1;
    while (size < a.size() + b.size()) size *= 2;  // no wrap-around between the ends
    const std::size_t count = 2 * max_lag + 1;
    const std::vector<double> raw = correlator_for(size).correlate(a, b, count);

    // Normalised by the energy of both windows, so a loud stretch of `later` wins nothing.
    double energy_a = 0.0;
    for (const float s : a) energy_a += static_cast<double>(s) * s;
    // prefix[i] is the energy of the first i frames, so each shifted window costs one subtraction.
    // The last one, j = 2 * max_lag, ends exactly at b.size().
    std::vector<double> prefix(b.size() + 1, 0.0);
    for (std::size_t i = 0; i < b.size(); ++i) prefix[i + 1] = prefix[i] + static_cast<double>(b[i]) * b[i];
    std::vector<double> normalised(count, 0.0);
    for (std::size_t j = 0; j < count; ++j) {
        const double energy_b = prefix[j + length] - prefix[j];
        // A silent window keeps 0 instead of dividing by zero. If all stay 0, the first index wins
        // and the lag reads -max_lag, so look at the correlation before using the lag.
        if (energy_a > 0.0 && energy_b > 0.0) normalised[j] = raw[j] / std::sqrt(energy_a * energy_b);
    }
    const std::size_t best =
        static_cast<std::size_t>(std::max_element(normalised.begin(), normalised.end()) - normalised.begin());
    // A parabola through the peak and its neighbours places it between frames.
    double offset = 0.0;
    // A peak at the edge of the search range lacks a neighbour and stays on its whole frame.
    if (best > 0 && best + 1 < count) {
        const double left = normalised[best - 1], centre = normalised[best], right = normalised[best + 1];
        const double curvature = left - 2.0 * centre + right;
        // Neighbours of 0.8 and 0.9 around a peak of 1.0 give a curvature of -0.3 and an offset of
        // about +0.17, towards the higher side.
        if (curvature < 0.0) offset = 0.5 * (left - right) / curvature;
    }
    return Lag{static_cast<double>(best) - static_cast<double>(max_lag) + offset, normalised[best]};
}

double tone_purity(const std::vector<float>& samples, double tone, double other, double rate) {
    const double noise = power_at(samples, other, rate);
    return noise > 0 ? power_at(samples, tone, rate) / noise : INFINITY;
}

std::vector<SecondOfTone> purity_by_second(const std::vector<float>& samples, double tone, double other, double rate,
                                           double skip, float threshold) {
    const auto first = std::find_if(samples.begin(), samples.end(), [&](float s) { return std::fabs(s) >= threshold; });
    const auto window = static_cast<std::ptrdiff_t>(rate);
    std::vector<SecondOfTone> seconds;
    // With a positive skip, a recording that never reaches the threshold also ends here, since
    // `first` is then its end.
    if (samples.end() - first < static_cast<std::ptrdiff_t>(skip * rate)) return seconds;
    // Only whole seconds count: 31.02 s of sound with a skip of 2 gives 29 slices, and the
    // remainder is dropped.
    for (auto from = first + static_cast<std::ptrdiff_t>(skip * rate); samples.end() - from >= window; from += window) {
        // A gap across the window's edge is its too: a millisecond either side is looked at.
        const auto millisecond = static_cast<std::ptrdiff_t>(rate / 1000);
        const std::vector<float> around(std::max(samples.begin(), from - millisecond),
                                        std::min(samples.end(), from + window + millisecond));
        const bool gap = count_gaps(around, threshold, static_cast<std::size_t>(millisecond)) > 0;
        seconds.push_back({tone_purity(std::vector<float>(from, from + window), tone, other, rate), gap});
    }
    return seconds;
}

double worst_second(const std::vector<SecondOfTone>& seconds) {
    double worst = INFINITY;
    for (const auto& second : seconds) {
        if (!second.gap) worst = std::min(worst, second.purity);
    }
    return worst;
}

namespace {

// Length and start of the longest quiet run between the first and last loud sample.
std::pair<std::size_t, std::size_t> quiet_run(const std::vector<float>& samples, float threshold) {
    const auto loud = [&](float s) { return std::fabs(s) >= threshold; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    // base() points one past the last loud sample. With no loud sample, `first` is the end and
    // `last` the beginning, so the loop does not run and the result is {0, 0}.
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    std::size_t longest = 0, run = 0, start = 0;
    for (auto it = first; it < last; ++it) {
        run = loud(*it) ? 0 : run + 1;
        // Strictly greater keeps the earliest of equally long runs. For one loud sample, three
        // quiet and one loud, the run reaches 3 at index 3, so start is 3 + 1 - 3 = 1.
        if (run > longest) {
            longest = run;
            start = static_cast<std::size_t>(it - samples.begin()) + 1 - run;
        }
    }
    return {longest, start};
}

}  // namespace

std::size_t longest_gap(const std::vector<float>& samples, float threshold) {
    return quiet_run(samples, threshold).first;
}

std::size_t count_gaps(const std::vector<float>& samples, float threshold, std::size_t length) {
    const auto loud = [&](float s) { return std::fabs(s) >= threshold; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    std::size_t gaps = 0, run = 0;
    for (auto it = first; it < last; ++it) {
        run = loud(*it) ? 0 : run + 1;
        // Equality counts a run once, as it reaches `length`: 96 quiet samples with a length of 48
        // are one gap. `length` must be at least 1.
        if (run == length) ++gaps;
    }
    return gaps;
}

// 0 means no gap, because a gap follows a loud sample and so starts at 1 or later.
std::size_t gap_at(const std::vector<float>& samples, float threshold) { return quiet_run(samples, threshold).second; }

std::vector<float> loud_left_channel(test::WsClient& client) {
    std::vector<float> left;
    // 9600 samples are ten chunks of 960 frames. The limit of 500 counts silent chunks too.
    for (int i = 0; i < 500 && left.size() < 9600; ++i) {
        const auto message = client.read();
        if (!message) break;
        // 960 frames of two 4-byte floats make 7680 bytes.
        if (!message->binary || message->data.size() != 7680) {
            ADD_FAILURE() << "not a chunk: " << message->data.size() << " bytes";
            break;
        }
        std::vector<float> samples(1920);
        std::memcpy(samples.data(), message->data.data(), message->data.size());
        float peak = 0.0f;
        for (float s : samples) peak = std::max(peak, std::fabs(s));
        if (peak < 0.25f) {
            left.clear();  // silence before the tone, or a gap: start over
            continue;
        }
        // Channels are interleaved, so the left one sits at even indexes; the peak above covers
        // both.
        for (std::size_t frame = 0; frame < 960; ++frame) left.push_back(samples[2 * frame]);
    }
    return left;
}

std::vector<float> loud_left_channel(std::uint16_t port, const std::string& token) {
    test::WsClient client(port, "/ws?token=" + token);
    const auto format = client.read();
    // A failed expectation does not stop the test, so the chunks are still read afterwards.
    EXPECT_TRUE(format && !format->binary) << "the format message comes first";
    return loud_left_channel(client);
}

}  // namespace loudnest::e2e
