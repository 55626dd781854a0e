// Sample buffers of any description, frame count and bytes through the conversion and the
// sanitizing pass: either a conversion error, or whole interleaved stereo frames whose every
// sample is finite and within the bound.
#include "pcm_sanitize.h"
#include "platform/platform_error.h"
#include "platform/soxr/soxr_audio_converter.h"
#include "platform/standin/standin_sample_buffer.h"
#include "target_pcm_converter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace loudnest::capture;

namespace {

// Reads the fuzzer's bytes front to back; zeros once they run out.
struct Input {
    const std::uint8_t* data;
    std::size_t size;

    template <typename T>
    T take() {
        T value{};
        const std::size_t n = std::min(sizeof(T), size);
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
};

// Real capture rates, plus whatever the bytes say, kept where the output still fits in memory.
double sampleRate(Input& in) {
    static constexpr double rates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 192000};
    const auto pick = in.take<std::uint8_t>();
    if (pick < sizeof rates / sizeof rates[0]) return rates[pick];
    const double raw = in.take<double>();
    if (!std::isfinite(raw) || raw <= 0) return raw;
    return std::clamp(raw, 4000.0, 400000.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static soxr::SoxrAudioConverterFactory converters;
    Input in{data, size};

    standin::StandinSampleBuffer buffer;
    AudioStreamDescription description;
    description.sampleRate = sampleRate(in);
    description.formatID = in.take<std::uint8_t>() % 4 == 0 ? in.take<std::uint32_t>() : linearPCMFormatID;
    description.formatFlags = in.take<std::uint8_t>();
    description.framesPerPacket = in.take<std::uint8_t>() % 3;
    description.channelsPerFrame = in.take<std::uint8_t>() % 9;
    description.bitsPerChannel = std::uint32_t{in.take<std::uint8_t>()} % 9 * 8;
    description.bytesPerFrame = in.take<std::uint8_t>() % 65;
    description.bytesPerPacket = description.bytesPerFrame * description.framesPerPacket;
    if (in.take<std::uint8_t>() % 8 != 0) {
        buffer.description = FormatDescription{FormatDescription::MediaType::audio, description};
    }
    buffer.frames = in.take<std::int16_t>();
    const std::size_t bufferCount = in.take<std::uint8_t>() % 9;
    for (std::size_t i = 0; i < bufferCount; ++i) {
        standin::StandinAudioBuffer audio;
        audio.channelCount = in.take<std::uint8_t>() % 9;
        const std::size_t bytes = std::min<std::size_t>(in.take<std::uint16_t>() % 8192, in.size);
        audio.bytes.assign(in.data, in.data + bytes);
        in.data += bytes;
        in.size -= bytes;
        buffer.buffers.push_back(std::move(audio));
    }

    // A fresh converter each time, so that one input never depends on the one before it.
    TargetPCMConverter converter(converters);
    PcmBytes pcm;
    try {
        pcm = converter.convertToTargetPCM(buffer);
    } catch (const PlatformError&) {
        return 0;
    }
    pcm = sanitizedInterleavedFloatPCM(std::move(pcm));
    if (pcm.size() % (sizeof(float) * 2) != 0) __builtin_trap();
    for (std::size_t at = 0; at < pcm.size(); at += sizeof(float)) {
        float sample;
        std::memcpy(&sample, pcm.data() + at, sizeof sample);
        if (!std::isfinite(sample) || std::fabs(sample) > pcmSampleBound) __builtin_trap();
    }
    return 0;
}
