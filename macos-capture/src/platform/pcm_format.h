#pragma once

#include <cstdint>
#include <optional>

namespace loudnest::capture {

// The raw description of a linear audio stream as capture sources deliver it.
struct AudioStreamDescription {
    double sampleRate = 0;
    std::uint32_t formatID = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
    std::uint32_t reserved = 0;

    bool operator==(const AudioStreamDescription&) const = default;
};

inline constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

inline constexpr std::uint32_t linearPCMFormatID = fourCharCode("lpcm");

namespace formatFlag {
inline constexpr std::uint32_t isFloat = 1u << 0;
inline constexpr std::uint32_t isBigEndian = 1u << 1;
inline constexpr std::uint32_t isSignedInteger = 1u << 2;
inline constexpr std::uint32_t isPacked = 1u << 3;
inline constexpr std::uint32_t isNonInterleaved = 1u << 5;
}  // namespace formatFlag

// Sample layouts a PCM format can have; the numbers are the platform's.
enum class CommonFormat : std::uint32_t { other = 0, float32 = 1, float64 = 2, int16 = 3, int32 = 4 };

// A PCM format the converter and PCM buffers understand. Holds only native-endian,
// packed, one-frame-per-packet layouts of the four common sample formats.
class PcmFormat {
public:
    // None when the values make no format (no samples, no channels, no rate).
    static std::optional<PcmFormat> make(CommonFormat format, double sampleRate, std::uint32_t channelCount,
                                         bool interleaved);
    // None when the stream is not linear PCM in one of the common sample formats.
    static std::optional<PcmFormat> fromStreamDescription(const AudioStreamDescription& description);

    CommonFormat commonFormat() const { return commonFormat_; }
    double sampleRate() const { return sampleRate_; }
    std::uint32_t channelCount() const { return channelCount_; }
    bool isInterleaved() const { return interleaved_; }

    std::uint32_t bytesPerSample() const;
    // One buffer holds all channels when interleaved, one channel otherwise.
    std::uint32_t bufferCount() const { return interleaved_ ? 1 : channelCount_; }
    std::uint32_t channelsPerBuffer() const { return interleaved_ ? channelCount_ : 1; }
    std::uint32_t bytesPerFrameInBuffer() const { return bytesPerSample() * channelsPerBuffer(); }

    bool operator==(const PcmFormat&) const = default;

private:
    PcmFormat(CommonFormat format, double sampleRate, std::uint32_t channelCount, bool interleaved)
        : commonFormat_(format), sampleRate_(sampleRate), channelCount_(channelCount), interleaved_(interleaved) {}

    CommonFormat commonFormat_;
    double sampleRate_;
    std::uint32_t channelCount_;
    bool interleaved_;
};

}  // namespace loudnest::capture
