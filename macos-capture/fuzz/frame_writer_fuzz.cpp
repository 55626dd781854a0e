// libFuzzer over the frame writer and its sanitizing pass: any bytes as samples, written as
// the helper writes them, must come out as whole frames of finite samples within the limit,
// with every in-range sample kept bit for bit.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/stream_format.hpp"
#include "engine/frame_writer.hpp"
#include "engine/output.hpp"

namespace {

using namespace loudnest;

class KeptOutput final : public helper::Output {
public:
    void write(std::span<const std::uint8_t> bytes) override {
        ++writes;
        kept.assign(bytes.begin(), bytes.end());
    }
    int writes = 0;
    std::vector<std::uint8_t> kept;
};

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte splits the input into two buffers, so a writer reused with a smaller
    // buffer after a larger one is tried as well.
    if (size == 0) return 0;
    const std::size_t split = std::min<std::size_t>(size - 1, std::size_t(data[0]) * 64);
    KeptOutput output;
    helper::FrameWriter writer(output);
    for (const auto& [begin, end] : {std::pair{std::size_t(1), 1 + split}, std::pair{1 + split, size}}) {
        std::vector<float> samples((end - begin) / sizeof(float));
        std::memcpy(samples.data(), data + begin, samples.size() * sizeof(float));
        const int writes_before = output.writes;
        const std::size_t written = writer.write(samples);
        const std::size_t frames = samples.size() / CHANNELS;
        check(written == frames * BYTES_PER_FRAME);
        if (written == 0) {
            check(output.writes == writes_before);
            continue;
        }
        check(output.writes == writes_before + 1 && output.kept.size() == written);
        for (std::size_t i = 0; i < frames * CHANNELS; ++i) {
            float out;
            std::memcpy(&out, output.kept.data() + i * sizeof(float), sizeof(float));
            check(std::isfinite(out) && std::fabs(out) <= SAMPLE_LIMIT);
            const float in = samples[i];
            if (std::isfinite(in) && std::fabs(in) <= SAMPLE_LIMIT) {
                check(std::bit_cast<std::uint32_t>(out) == std::bit_cast<std::uint32_t>(in));
            }
        }
    }
    return 0;
}
