/*
 * Converts one audio sample buffer at a time into interleaved float PCM in the target format. A
 * call checks the source description, wraps the samples in a PCM buffer, and returns them directly
 * when the formats already match. Otherwise they go through a converter kept between calls, whose
 * output buffer is sized by the capacity function.
 */
#include "target_pcm_converter.h"

#include <cmath>
#include <limits>

#include "capture_error.h"
#include "pcm_interleave.h"
#include "sample_buffer_pcm.h"

namespace loudnest::capture {

std::optional<std::uint32_t> targetOutputCapacity(std::uint32_t inputFrames, double sourceRate) {
    // 1024 frames at 96000 Hz give 1024 * 0.5 = 512, and 528 with the margin.
    const double frames = std::trunc(double(inputFrames) * (targetSampleRate / sourceRate));
    // The negated test also catches NaN, as from 0 frames at rate 0; the upper limit leaves room
    // for the 16 added below.
    if (!(frames >= 0) || frames > double(std::numeric_limits<std::uint32_t>::max() - 16)) return std::nullopt;
    return static_cast<std::uint32_t>(frames) + 16;
}

PcmBytes TargetPCMConverter::convertToTargetPCM(const SampleBuffer& sampleBuffer) {
    const FormatDescription* description = sampleBuffer.formatDescription();
    if (description == nullptr) throw CaptureError(CaptureError::Kind::missingFormatDescription);
    if (!description->streamDescription) throw CaptureError(CaptureError::Kind::missingStreamDescription);
    const auto sourceFormat = PcmFormat::fromStreamDescription(*description->streamDescription);
    if (!sourceFormat) throw CaptureError(CaptureError::Kind::unsupportedSourceFormat);

    const auto input = pcmBuffer(sampleBuffer, *sourceFormat);

    const auto targetFormat = PcmFormat::make(CommonFormat::float32, targetSampleRate, targetChannelCount, false);
    if (!targetFormat) throw CaptureError(CaptureError::Kind::unsupportedTargetFormat);
    if (*sourceFormat == *targetFormat) return interleavedFloatPCM(*input);

    // A changed description needs a new converter, and whatever the old one still held goes with
    // it.
    if (!converter || !sourceFormatDescription || *description != *sourceFormatDescription) {
        // Stored even when making it failed, so the next buffer tries again.
        converter = converters_.makeConverter(*sourceFormat, *targetFormat);
        sourceFormatDescription = *description;
    }
    if (!converter) throw CaptureError(CaptureError::Kind::converterUnavailable);

    const auto capacity = targetOutputCapacity(input->frameLength(), sourceFormat->sampleRate());
    // A count out of range and a failed allocation end in the same error.
    std::unique_ptr<PcmBuffer> output = capacity ? PcmBuffer::make(*targetFormat, *capacity) : nullptr;
    if (!output) throw CaptureError(CaptureError::Kind::bufferAllocationFailed);

    // The input goes over once; the converter keeps what it cannot finish for the next buffer.
    bool handedOver = false;
    const auto error = converter->convert(*output, [&](ConverterInputStatus& status) -> const PcmBuffer* {
        if (handedOver) {
            status = ConverterInputStatus::noDataNow;
            return nullptr;
        }
        handedOver = true;
        status = ConverterInputStatus::haveData;
        return input.get();
    });
    if (error) throw *error;
    return interleavedFloatPCM(*output);
}

}  // namespace loudnest::capture
