#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/pcm_buffer.h"
#include "platform/pcm_format.h"
#include "platform/platform_error.h"

namespace loudnest::capture {

// What the input block says about the buffer it returns; the numbers are the platform's.
enum class ConverterInputStatus { haveData = 0, noDataNow = 1, endOfStream = 2 };

// Asked by the converter for input; returns the next buffer, or null with noDataNow or endOfStream.
using ConverterInputBlock = std::function<const PcmBuffer*(ConverterInputStatus& status)>;

// Converts PCM from one format to another, resampling when the rates differ.
// It keeps its state (filter history, unconsumed input) from one conversion to the next.
class AudioConverter {
public:
    virtual ~AudioConverter() = default;

    // Fills `output` (its frame length tells how much) from what `input` hands over.
    // An error is the converter's own and carries its own description.
    virtual std::optional<PlatformError> convert(PcmBuffer& output, const ConverterInputBlock& input) = 0;
};

class AudioConverterFactory {
public:
    virtual ~AudioConverterFactory() = default;
    // None when no converter between the two formats can be made.
    virtual std::unique_ptr<AudioConverter> makeConverter(const PcmFormat& from, const PcmFormat& to) = 0;
};

}  // namespace loudnest::capture
