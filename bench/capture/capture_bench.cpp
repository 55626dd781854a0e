// The helper's per-buffer costs: the sanitizing pass against a plain copy of the same bytes,
// and one whole audio buffer from the capture stream to the output.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "pcm_sanitize.h"
#include "platform/posix/descriptor_file_handle.h"
#include "platform/soxr/soxr_audio_converter.h"
#include "platform/standin/standin_sample_buffer.h"
#include "target_pcm_converter.h"

namespace {

using namespace loudnest::capture;

// Loud, mostly in range, with the odd NaN and infinity, as a misbehaving source gives.
std::vector<std::uint8_t> noisyPcm(std::size_t bytes) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(-1.2f, 1.2f);
    std::vector<float> samples(bytes / 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = i % 97 == 0 ? std::numeric_limits<float>::quiet_NaN()
                     : i % 101 == 0 ? std::numeric_limits<float>::infinity()
                                    : level(random);
    }
    std::vector<std::uint8_t> out(bytes);
    std::memcpy(out.data(), samples.data(), bytes);
    return out;
}

void Memcpy(benchmark::State& state) {
    const auto in = noisyPcm(std::size_t(state.range(0)));
    std::vector<std::uint8_t> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

// The pass alone, into memory that is already there, like the copy above.
void SanitizeFloatSamples(benchmark::State& state) {
    const auto in = noisyPcm(std::size_t(state.range(0)));
    std::vector<std::uint8_t> out(in.size());
    for (auto _ : state) {
        sanitizeFloatSamples(in.data(), out.data(), in.size() / 4);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

// What the loopback capture does per buffer: a new sanitized copy.
void SanitizedCopy(benchmark::State& state) {
    const auto in = noisyPcm(std::size_t(state.range(0)));
    for (auto _ : state) {
        auto out = sanitizedInterleavedFloatPCM(std::span<const std::uint8_t>(in));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

// One 10 ms audio buffer from the stream: converted, sanitized, written (to /dev/null).
void ConvertSanitizeWrite10ms(benchmark::State& state) {
    const double rate = double(state.range(0));
    const std::size_t frames = std::size_t(rate / 100);
    std::vector<float> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = 0.8f * float(std::sin(2 * 3.14159265 * 1000 * double(i) / rate));
        right[i] = -left[i];
    }
    const auto buffer = standin::StandinSampleBuffer::planarFloat(rate, {left, right});
    soxr::SoxrAudioConverterFactory converters;
    TargetPCMConverter converter(converters);
    const int devNull = ::open("/dev/null", O_WRONLY);
    posix::DescriptorFileHandle output(devNull);
    std::int64_t written = 0;
    for (auto _ : state) {
        PcmBytes pcm = sanitizedInterleavedFloatPCM(converter.convertToTargetPCM(buffer));
        written += std::int64_t(pcm.size());
        output.writeData(pcm);
    }
    ::close(devNull);
    state.SetBytesProcessed(written);
    state.counters["buffers/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// 10 ms and 20 ms of stereo float at 48000 Hz, then larger runs.
BENCHMARK(Memcpy)->Arg(3840)->Arg(7680)->Arg(65536)->Arg(1 << 20);
BENCHMARK(SanitizeFloatSamples)->Arg(3840)->Arg(7680)->Arg(65536)->Arg(1 << 20);
BENCHMARK(SanitizedCopy)->Arg(3840)->Arg(7680)->Arg(65536)->Arg(1 << 20);
BENCHMARK(ConvertSanitizeWrite10ms)->Arg(44100)->Arg(48000);

BENCHMARK_MAIN();
