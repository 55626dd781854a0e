#include "pcm_sanitize.h"

#include <bit>
#include <cstring>

namespace loudnest::capture {

static_assert(std::endian::native == std::endian::little, "PCM goes out in host order");

namespace {

// Works on the bits: a float's magnitude orders like an unsigned integer, so clamping the
// magnitude and keeping the sign clamps the value, -0.0 included, without a branch.
[[gnu::always_inline]] inline void sanitizeLoop(const std::uint8_t* in, std::uint8_t* out, std::size_t sampleCount) {
    constexpr std::uint32_t signBit = 0x80000000u;
    constexpr std::uint32_t infinityBits = 0x7f800000u;
    constexpr std::uint32_t boundBits = std::bit_cast<std::uint32_t>(pcmSampleBound);
    for (std::size_t k = 0; k < sampleCount; ++k) {
        std::uint32_t bits;
        std::memcpy(&bits, in + 4 * k, 4);
        const std::uint32_t magnitude = bits & ~signBit;
        const std::uint32_t clamped = (bits & signBit) | (magnitude > boundBits ? boundBits : magnitude);
        // NaN and the infinities have the largest magnitudes; they become +0.0.
        bits = magnitude >= infinityBits ? 0u : clamped;
        std::memcpy(out + 4 * k, &bits, 4);
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Twice the lanes where the processor has them; chosen per machine, once.
[[gnu::target("avx2")]] void sanitizeWide(const std::uint8_t* in, std::uint8_t* out, std::size_t sampleCount) {
    sanitizeLoop(in, out, sampleCount);
}

bool hasWideVectors() {
    static const bool wide = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return wide;
}
#else
void sanitizeWide(const std::uint8_t* in, std::uint8_t* out, std::size_t sampleCount) {
    sanitizeLoop(in, out, sampleCount);
}
bool hasWideVectors() { return false; }
#endif

}  // namespace

void sanitizeFloatSamples(const std::uint8_t* in, std::uint8_t* out, std::size_t sampleCount) {
    if (hasWideVectors()) return sanitizeWide(in, out, sampleCount);
    sanitizeLoop(in, out, sampleCount);
}

PcmBytes sanitizedInterleavedFloatPCM(std::span<const std::uint8_t> bytes) {
    const std::size_t samples = bytes.size() / 4;
    PcmBytes result(samples * 4);
    sanitizeFloatSamples(bytes.data(), result.data(), samples);
    return result;
}

PcmBytes sanitizedInterleavedFloatPCM(PcmBytes&& bytes) {
    const std::size_t samples = bytes.size() / 4;
    bytes.resize(samples * 4);
    sanitizeFloatSamples(bytes.data(), bytes.data(), samples);
    return std::move(bytes);
}

}  // namespace loudnest::capture
