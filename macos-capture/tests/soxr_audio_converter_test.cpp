/*
 * Runs TargetPCMConverter on the real soxr converters and measures what comes out. One test feeds
 * a sine in chunks and checks the frame count, pitch, level and distortion of the result, which
 * would reveal samples lost or repeated between buffers. The others check sample formats and
 * channel layouts at an unchanged rate, and which target formats the factory refuses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "pcm_test_support.h"
#include "platform/soxr/soxr_audio_converter.h"
#include "platform/standin/standin_sample_buffer.h"
#include "target_pcm_converter.h"

namespace loudnest::capture {
namespace {

using standin::StandinSampleBuffer;
using testing::floatsOf;

// startFrame sets the phase, so chunks made with consecutive start frames join into one unbroken
// sine. The phase is computed in double, since float would lose precision as the frame number
// grows.
std::vector<float> sine(double frequency, double rate, float amplitude, std::size_t startFrame, std::size_t frames) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[i] = amplitude * float(std::sin(2 * std::numbers::pi * frequency * double(startFrame + i) / rate));
    }
    return samples;
}

// Least-squares fit of a·sin + b·cos at `frequency`; answers the amplitude and the largest residual.
std::pair<double, double> fitSine(const std::vector<float>& samples, double frequency, double rate) {
    // Sums for the two normal equations of the fit: products of sine and cosine with each other,
    // and of the samples with each.
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double phase = 2 * std::numbers::pi * frequency * double(i) / rate;
        const double s = std::sin(phase), c = std::cos(phase);
        ss += s * s, sc += s * c, cc += c * c, ys += samples[i] * s, yc += samples[i] * c;
    }
    // Solves the 2x2 system by Cramer's rule. The determinant must not be zero, so the samples
    // have to cover enough of a cycle to tell sine from cosine.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double worst = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double phase = 2 * std::numbers::pi * frequency * double(i) / rate;
        worst = std::max(worst, std::abs(samples[i] - (a * std::sin(phase) + b * std::cos(phase))));
    }
    // a·sin + b·cos is a single sine of amplitude sqrt(a² + b²), so the result does not depend on
    // the phase at which the samples start.
    return {std::hypot(a, b), worst};
}

// From rising zero crossings, interpolated between samples.
double measuredFrequency(const std::vector<float>& samples, double rate) {
    // A negative first means that no crossing has been seen. cycles starts at -1 because n
    // crossings enclose n - 1 full cycles.
    double first = -1, last = -1;
    int cycles = -1;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            // Places the crossing where a straight line between the two samples meets zero: with
            // -0.25 at index 4 and 0.75 at index 5 that is 4 + 0.25 = 4.25.
            const double at = double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (first < 0) first = at;
            last = at;
            ++cycles;
        }
    }
    // Needs at least two crossings. With fewer, last equals first and the division by zero gives
    // no usable frequency.
    return cycles * rate / (last - first);
}

TEST(SoxrAudioConverter, ResamplesA44100HzSineTo48000HzWithoutChangingItsPitchOrLevel) {
    soxr::SoxrAudioConverterFactory converters;
    TargetPCMConverter converter(converters);
    constexpr std::size_t chunk = 1024, chunks = 60;
    std::vector<float> left, right;
    for (std::size_t n = 0; n < chunks; ++n) {
        // Starts at n * chunk, so the input itself has no jump where one buffer ends and the next
        // begins.
        const auto plane = sine(1000, 44100, 0.5f, n * chunk, chunk);
        const auto out = floatsOf(converter.convertToTargetPCM(StandinSampleBuffer::planarFloat(44100, {plane, plane})));
        for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
            left.push_back(out[i]);
            right.push_back(out[i + 1]);
        }
    }
    // Nothing is lost on the way: only the resampler's own delay is still inside it.
    const double expected = double(chunk * chunks) * 48000 / 44100;
    // 61440 input frames should become about 66873. One frame is allowed above that for rounding,
    // and up to 2000 below for what the resampler still holds.
    EXPECT_LE(double(left.size()), expected + 1);
    EXPECT_GE(double(left.size()), expected - 2000);
    // Both input planes are the same, so any difference means the channels were mixed up or
    // treated differently.
    EXPECT_EQ(left, right);

    // Past the filter's start-up, a clean 1 kHz sine at 48000 Hz.
    const std::vector<float> steady(left.begin() + 4800, left.end());
    // Pitch is checked apart from the fit, because fitSine takes the frequency as given.
    EXPECT_NEAR(measuredFrequency(steady, 48000), 1000.0, 0.05);
    const auto [amplitude, residual] = fitSine(steady, 1000, 48000);
    EXPECT_NEAR(amplitude, 0.5, 0.5 * 1e-3);
    EXPECT_LT(residual, 1e-3) << "a gap or a doubled run at a buffer boundary shows here";
}

// Input is already at 48000 Hz, so output sizes are exact: two mono samples become four, and one
// frame of four channels becomes two. The integer rows allow for quantisation, while float64
// allows no error because widening a float to double and back restores it.
TEST(SoxrAudioConverter, ConvertsSampleFormatsAndLayoutsAtTheSameRate) {
    const struct {
        const char* name;
        CommonFormat format;
        std::uint32_t channels;
        std::vector<float> in;
        std::vector<float> out;
        float tolerance;
    } cases[] = {
        {"int16 mono is copied to both sides", CommonFormat::int16, 1, {0.5f, -0.25f}, {0.5f, 0.5f, -0.25f, -0.25f}, 1e-4f},
        {"int32 stereo", CommonFormat::int32, 2, {0.5f, -0.25f, 0.125f, 1.0f}, {0.5f, -0.25f, 0.125f, 1.0f}, 1e-6f},
        {"float64 stereo", CommonFormat::float64, 2, {0.1f, 0.2f}, {0.1f, 0.2f}, 0},
        {"interleaved float32, four channels keep the first two", CommonFormat::float32, 4,
         {0.1f, 0.2f, 0.3f, 0.4f}, {0.1f, 0.2f}, 0},
    };
    for (const auto& c : cases) {
        soxr::SoxrAudioConverterFactory converters;
        TargetPCMConverter converter(converters);
        const auto out = floatsOf(
            converter.convertToTargetPCM(StandinSampleBuffer::interleaved(c.format, 48000, c.channels, c.in)));
        // Stops at a wrong size, since the loop below indexes the expected samples by the output's
        // length.
        ASSERT_EQ(out.size(), c.out.size()) << c.name;
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.out[i], c.tolerance) << c.name << " " << i;
    }
}

// Each refused target differs from the accepted one in a single respect, the first in its last
// argument and the second in its sample format. The final line shows that the source format is not
// the reason for the refusals.
TEST(SoxrAudioConverter, MakesNoConverterToAnythingButPlanarFloat) {
    soxr::SoxrAudioConverterFactory converters;
    const auto from = *PcmFormat::make(CommonFormat::int16, 44100, 2, true);
    EXPECT_EQ(converters.makeConverter(from, *PcmFormat::make(CommonFormat::float32, 48000, 2, true)), nullptr);
    EXPECT_EQ(converters.makeConverter(from, *PcmFormat::make(CommonFormat::int16, 48000, 2, false)), nullptr);
    EXPECT_NE(converters.makeConverter(from, *PcmFormat::make(CommonFormat::float32, 48000, 2, false)), nullptr);
}

}  // namespace
}  // namespace loudnest::capture
