// The helper's per-buffer costs: the sanitizing pass against a plain copy of the same bytes,
// and one whole audio buffer from the backend's hand-over to the output.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "backends/standin/standin_backend.hpp"
#include "engine/capture_engine.hpp"
#include "engine/descriptor_output.hpp"
#include "engine/frame_writer.hpp"
#include "engine/pcm_sanitize.hpp"

namespace {

using namespace loudnest::helper;

// Loud, mostly in range, with the odd NaN and infinity, as a misbehaving source gives.
std::vector<float> noisy_pcm(std::size_t bytes) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(-1.2f, 1.2f);
    std::vector<float> samples(bytes / 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = i % 97 == 0    ? std::numeric_limits<float>::quiet_NaN()
                     : i % 101 == 0 ? std::numeric_limits<float>::infinity()
                                    : level(random);
    }
    return samples;
}

void Memcpy(benchmark::State& state) {
    const auto in = noisy_pcm(std::size_t(state.range(0)));
    std::vector<float> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size() * 4);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

// The pass alone, into memory that is already there, like the copy above.
void SanitizeSamples(benchmark::State& state) {
    const auto in = noisy_pcm(std::size_t(state.range(0)));
    std::vector<float> out(in.size());
    for (auto _ : state) {
        sanitize_samples(in.data(), out.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

// What every capture does per buffer: sanitized into the writer's buffer, written (to /dev/null).
void FrameWriterToDevNull(benchmark::State& state) {
    const auto in = noisy_pcm(std::size_t(state.range(0)));
    const int dev_null = ::open("/dev/null", O_WRONLY);
    DescriptorOutput output(dev_null);
    FrameWriter writer(output);
    for (auto _ : state) benchmark::DoNotOptimize(writer.write(in));
    ::close(dev_null);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

// One 10 ms buffer from the backend's hand-over through the engine (counters included) to
// /dev/null.
void Engine10ms(benchmark::State& state) {
    const auto in = noisy_pcm(3840);
    const int dev_null = ::open("/dev/null", O_WRONLY);
    DescriptorOutput output(dev_null);
    DescriptorOutput standard_error(dev_null);
    StandinBackend backend;
    HelperProcess process{&standard_error, [](int) {}, [](const std::string&) { return std::nullopt; }};
    {
        CaptureEngine capture(backend, CaptureKind::SystemAudio, output, process, nullptr, std::nullopt);
        capture.start();
        for (auto _ : state) backend.deliver_audio(in);
    }
    ::close(dev_null);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 3840);
    state.counters["buffers/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// 10 ms and 20 ms of stereo float at 48000 Hz, then larger runs.
BENCHMARK(Memcpy)->Arg(3840)->Arg(7680)->Arg(65536)->Arg(1 << 20);
BENCHMARK(SanitizeSamples)->Arg(3840)->Arg(7680)->Arg(65536)->Arg(1 << 20);
BENCHMARK(FrameWriterToDevNull)->Arg(3840)->Arg(7680)->Arg(65536)->Arg(1 << 20);
BENCHMARK(Engine10ms);

BENCHMARK_MAIN();
