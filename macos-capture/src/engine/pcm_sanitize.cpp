#include "engine/pcm_sanitize.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "common/stream_format.hpp"

namespace loudnest::helper {

static_assert(std::endian::native == std::endian::little, "PCM goes out in host order");

namespace {

// Works on the bits: a float's magnitude orders like an unsigned integer, so clamping the
// magnitude and keeping the sign clamps the value, -0.0 included, without a branch.
[[gnu::always_inline]] inline void sanitize_loop(const float* in, float* out, std::size_t count) {
    constexpr std::uint32_t SIGN_BIT = 0x80000000u;
    constexpr std::uint32_t INFINITY_BITS = 0x7f800000u;
    constexpr std::uint32_t LIMIT_BITS = std::bit_cast<std::uint32_t>(SAMPLE_LIMIT);
    for (std::size_t k = 0; k < count; ++k) {
        std::uint32_t bits;
        std::memcpy(&bits, in + k, 4);
        const std::uint32_t magnitude = bits & ~SIGN_BIT;
        const std::uint32_t clamped = (bits & SIGN_BIT) | (magnitude > LIMIT_BITS ? LIMIT_BITS : magnitude);
        // NaN and the infinities have the largest magnitudes; they become +0.0.
        bits = magnitude >= INFINITY_BITS ? 0u : clamped;
        std::memcpy(out + k, &bits, 4);
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Twice the lanes where the processor has them; chosen per machine, once.
[[gnu::target("avx2")]] void sanitize_wide(const float* in, float* out, std::size_t count) {
    sanitize_loop(in, out, count);
}

bool has_wide_vectors() {
    static const bool wide = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return wide;
}
#else
void sanitize_wide(const float* in, float* out, std::size_t count) { sanitize_loop(in, out, count); }
bool has_wide_vectors() { return false; }
#endif

}  // namespace

void sanitize_samples(const float* in, float* out, std::size_t count) {
    if (has_wide_vectors()) return sanitize_wide(in, out, count);
    sanitize_loop(in, out, count);
}

}  // namespace loudnest::helper
