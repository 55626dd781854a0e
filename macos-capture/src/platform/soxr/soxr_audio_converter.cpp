/*
 * Pulls PCM from an input block, converts it to planar float32 and changes the rate when source
 * and target differ. Each conversion first drains the input into per-channel planes, then fills
 * the output from them, either by a plain copy or through soxr. Samples that do not fit in the
 * output stay in those planes and go out first next time, so one converter must serve one
 * continuous stream.
 */
#include "platform/soxr/soxr_audio_converter.h"

#include <soxr.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace loudnest::capture::soxr {

namespace {

// Integers are scaled by their full negative range, so results lie from -1 up to 1: the int16
// value 16384 gives 0.5 and -32768 gives -1. The memcpy avoids any alignment demand on the source
// bytes.
float sampleAt(const std::uint8_t* base, CommonFormat format, std::size_t index) {
    switch (format) {
    case CommonFormat::float32: {
        float value;
        std::memcpy(&value, base + index * 4, 4);
        return value;
    }
    case CommonFormat::float64: {
        double value;
        std::memcpy(&value, base + index * 8, 8);
        return static_cast<float>(value);
    }
    case CommonFormat::int16: {
        std::int16_t value;
        std::memcpy(&value, base + index * 2, 2);
        return static_cast<float>(value) / 32768.0f;
    }
    case CommonFormat::int32: {
        std::int32_t value;
        std::memcpy(&value, base + index * 4, 4);
        // Dividing as double keeps all 32 bits exact until the single rounding to float.
        return static_cast<float>(static_cast<double>(value) / 2147483648.0);
    }
    case CommonFormat::other: break;
    }
    return 0.0f;
}

// Owns the resampler, which is null when both rates are equal; that null is what selects the copy
// path.
class SoxrAudioConverter final : public AudioConverter {
public:
    SoxrAudioConverter(const PcmFormat& from, const PcmFormat& to, soxr_t resampler)
        : from_(from), to_(to), resampler_(resampler), staged_(to.channelCount()) {}

    ~SoxrAudioConverter() override {
        if (resampler_ != nullptr) soxr_delete(resampler_);
    }

    std::optional<PlatformError> convert(PcmBuffer& output, const ConverterInputBlock& input) override {
        // Runs until the block stops reporting data, so the block must do so at some point. A
        // block that leaves the status untouched also ends the loop.
        for (;;) {
            ConverterInputStatus status = ConverterInputStatus::noDataNow;
            const PcmBuffer* buffer = input(status);
            if (status != ConverterInputStatus::haveData || buffer == nullptr) break;
            stage(*buffer);
        }
        return resampler_ != nullptr ? resample(output) : copyStaged(output);
    }

private:
    // Appends the buffer to the staged planes, mapped to the output's channels.
    void stage(const PcmBuffer& buffer) {
        const auto sources = buffer.audioBufferList();
        const std::uint32_t frames = buffer.frameLength();
        const std::uint32_t sourceChannels = from_.channelCount();
        for (std::uint32_t channel = 0; channel < staged_.size(); ++channel) {
            auto& plane = staged_[channel];
            const std::size_t start = plane.size();
            // Every plane grows by the same number of frames, filled with silence, even when the
            // source has no such channel or no data. Equal lengths let the first plane's size
            // stand for all of them.
            plane.resize(start + frames, 0.0f);
            const std::uint32_t source = sourceChannels == 1 ? 0 : channel;
            if (source >= sourceChannels) continue;
            const AudioBuffer& sourceBuffer = sources[from_.isInterleaved() ? 0 : source];
            if (sourceBuffer.data == nullptr) continue;
            const std::size_t stride = from_.channelsPerBuffer();
            const std::size_t offset = from_.isInterleaved() ? source : 0;
            for (std::uint32_t i = 0; i < frames; ++i) {
                // For interleaved stereo with a stride of 2, frame 3 of channel 1 is read at index
                // 3 * 2 + 1 = 7.
                plane[start + i] = sampleAt(sourceBuffer.data, from_.commonFormat(), i * stride + offset);
            }
        }
    }

    void consumeStaged(std::size_t frames) {
        for (auto& plane : staged_) plane.erase(plane.begin(), plane.begin() + std::ptrdiff_t(frames));
    }

    std::optional<PlatformError> copyStaged(PcmBuffer& output) {
        const auto planes = output.floatChannelData();
        // With 1000 frames staged and room for 480, 480 are copied and 520 wait for the next call.
        const std::size_t frames = std::min<std::size_t>(staged_.front().size(), output.frameCapacity());
        for (std::size_t channel = 0; channel < planes.size(); ++channel) {
            std::memcpy(planes[channel], staged_[channel].data(), frames * sizeof(float));
        }
        consumeStaged(frames);
        output.setFrameLength(static_cast<std::uint32_t>(frames));
        return std::nullopt;
    }

    std::optional<PlatformError> resample(PcmBuffer& output) {
        // The plane pointers are gathered anew for each call, since staging can reallocate the
        // planes.
        std::vector<const void*> in;
        for (const auto& plane : staged_) in.push_back(plane.data());
        std::vector<void*> out;
        for (float* plane : output.floatChannelData()) out.push_back(plane);

        std::size_t consumed = 0;
        std::size_t produced = 0;
        const soxr_error_t error = soxr_process(resampler_, in.data(), staged_.front().size(), &consumed, out.data(),
                                                output.frameCapacity(), &produced);
        // A soxr error is a message string, null on success. On failure the staged input is kept
        // and the output's frame length is not set.
        if (error != nullptr) return PlatformError("soxr", 1, std::string("resampling failed: ") + error);
        // What soxr did not take waits for the next conversion.
        consumeStaged(consumed);
        output.setFrameLength(static_cast<std::uint32_t>(produced));
        return std::nullopt;
    }

    const PcmFormat from_;
    const PcmFormat to_;
    const soxr_t resampler_;
    std::vector<std::vector<float>> staged_;
};

}  // namespace

std::unique_ptr<AudioConverter> SoxrAudioConverterFactory::makeConverter(const PcmFormat& from, const PcmFormat& to) {
    if (to.commonFormat() != CommonFormat::float32 || to.isInterleaved()) return nullptr;
    soxr_t resampler = nullptr;
    if (from.sampleRate() != to.sampleRate()) {
        // The split sample type makes soxr take one pointer per channel, matching the planes on
        // both sides.
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t error = nullptr;
        resampler = soxr_create(from.sampleRate(), to.sampleRate(), to.channelCount(), &error, &io, &quality, nullptr);
        if (error != nullptr || resampler == nullptr) return nullptr;
    }
    return std::make_unique<SoxrAudioConverter>(from, to, resampler);
}

}  // namespace loudnest::capture::soxr
