#include "pcm_sanitize.h"

#include <bit>
#include <cstring>

namespace loudnest::capture {

static_assert(std::endian::native == std::endian::little, "PCM goes out in host order");

void sanitizeFloatSamples(const std::uint8_t* in, std::uint8_t* out, std::size_t sampleCount) {
    constexpr std::uint32_t exponentBits = 0x7f800000u;
    // Selects rather than branches, so the loop vectorizes.
    for (std::size_t k = 0; k < sampleCount; ++k) {
        std::uint32_t bits;
        std::memcpy(&bits, in + 4 * k, 4);
        // NaN and infinities are the values with every exponent bit set.
        bits = (bits & exponentBits) == exponentBits ? 0u : bits;
        float sample = std::bit_cast<float>(bits);
        sample = sample < -pcmSampleBound ? -pcmSampleBound : sample;
        sample = sample > pcmSampleBound ? pcmSampleBound : sample;
        std::memcpy(out + 4 * k, &sample, 4);
    }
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
