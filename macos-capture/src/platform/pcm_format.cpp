/*
 * Decides which stream layouts become a PcmFormat. A raw description is matched to a common sample
 * format, passed through make for the value checks, then compared with the frame size that format
 * implies. Both factories answer none instead of throwing, so an existing PcmFormat has a nonzero
 * sample size and channel count.
 */
#include "platform/pcm_format.h"

#include <cmath>

namespace loudnest::capture {

namespace {

std::uint32_t sampleBytes(CommonFormat format) {
    switch (format) {
    case CommonFormat::float32: return 4;
    case CommonFormat::float64: return 8;
    case CommonFormat::int16: return 2;
    case CommonFormat::int32: return 4;
    case CommonFormat::other: break;
    }
    // Zero marks a format without a known sample size; make refuses it.
    return 0;
}

// The float flag is tested first and decides alone. Other widths, such as 24-bit integers, give
// none.
std::optional<CommonFormat> commonFormatOf(std::uint32_t flags, std::uint32_t bits) {
    if (flags & formatFlag::isFloat) {
        if (bits == 32) return CommonFormat::float32;
        if (bits == 64) return CommonFormat::float64;
        return std::nullopt;
    }
    if (flags & formatFlag::isSignedInteger) {
        if (bits == 16) return CommonFormat::int16;
        if (bits == 32) return CommonFormat::int32;
    }
    return std::nullopt;
}

}  // namespace

std::optional<PcmFormat> PcmFormat::make(CommonFormat format, double sampleRate, std::uint32_t channelCount,
                                         bool interleaved) {
    // The finite check is needed for NaN, which passes the comparison with 0.
    if (sampleBytes(format) == 0 || channelCount == 0 || !std::isfinite(sampleRate) || sampleRate <= 0) {
        return std::nullopt;
    }
    return PcmFormat(format, sampleRate, channelCount, interleaved);
}

std::optional<PcmFormat> PcmFormat::fromStreamDescription(const AudioStreamDescription& d) {
    if (d.formatID != linearPCMFormatID || d.framesPerPacket != 1 || (d.formatFlags & formatFlag::isBigEndian)) {
        return std::nullopt;
    }
    const auto common = commonFormatOf(d.formatFlags, d.bitsPerChannel);
    if (!common) return std::nullopt;
    const bool interleaved = !(d.formatFlags & formatFlag::isNonInterleaved);
    // Bytes per frame count one buffer: float32 stereo must say 8 when interleaved, 4 when not.
    const auto format = make(*common, d.sampleRate, d.channelsPerFrame, interleaved);
    // Padded or packed-oddly frames are not a layout the buffers can hold.
    if (!format || d.bytesPerFrame != format->bytesPerFrameInBuffer() || d.bytesPerPacket != d.bytesPerFrame) {
        return std::nullopt;
    }
    return format;
}

std::uint32_t PcmFormat::bytesPerSample() const { return sampleBytes(commonFormat_); }

}  // namespace loudnest::capture
