/*
 * Measures chunk levels and guards the shared statistics record. Writers and the snapshot take the
 * same mutex and check the poisoned flag first. append_error() locks nothing itself, so for a
 * shared record it belongs inside an update_stats() change.
 */
#include "audio/stats.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace loudnest {

static_assert(std::endian::native == std::endian::little, "samples are read in host order");

Levels measure_levels(std::span<const std::uint8_t> bytes) noexcept {
    // Ten bytes hold two samples, with two bytes left over. Samples 0.6 and -0.8 give a peak of
    // 0.8 and an RMS of sqrt(1.0 / 2), about 0.71.
    const std::size_t samples = bytes.size() / 4;
    // Silent levels for an empty chunk, which also keeps the mean below from dividing by zero.
    if (samples == 0) return {};
    float peak = 0.0f;
    double sum = 0.0;
    const std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < samples; ++i, p += 4) {
        float x;
        std::memcpy(&x, p, sizeof x);
        const float a = std::fabs(x);
        // A NaN compares false, so it never becomes the peak.
        peak = a > peak ? a : peak;
        sum += static_cast<double>(x * x);
    }
    return {peak, static_cast<float>(std::sqrt(sum / static_cast<double>(samples)))};
}

void record_frame(SharedStats& stats, std::span<const std::uint8_t> chunk) {
    const Levels levels = measure_levels(chunk);
    std::lock_guard lock(stats.mutex_);
    if (stats.poisoned_) return;
    stats.value_.frames += 1;
    stats.value_.bytes += chunk.size();
    stats.value_.peak_level = levels.peak;
    stats.value_.rms_level = levels.rms;
}

void append_error(AudioSourceStats& stats, std::string text) {
    if (stats.last_error) {
        *stats.last_error += "; ";
        *stats.last_error += text;
    } else {
        stats.last_error = std::move(text);
    }
}

AudioSourceStats audio_stats_snapshot(SharedStats& stats) {
    std::lock_guard lock(stats.mutex_);
    if (stats.poisoned_) {
        AudioSourceStats placeholder;
        placeholder.source = "stats unavailable";
        return placeholder;
    }
    return stats.value_;
}

}  // namespace loudnest
