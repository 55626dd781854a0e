#pragma once

// A scripted audio converter: records what it was made for and asked, can refuse to be made or
// fail a conversion, and otherwise writes a fixed left/right pattern so tests can see its output.

#include <memory>
#include <optional>
#include <vector>

#include "platform/audio_converter.h"

namespace loudnest::capture::standin {

struct StandinConversion {
    std::uint32_t outputCapacity = 0;
    std::uint32_t inputFrames = 0;
    int inputCalls = 0;
};

struct StandinConverterLog {
    std::vector<std::pair<PcmFormat, PcmFormat>> made;
    std::vector<StandinConversion> conversions;
};

class StandinAudioConverterFactory final : public AudioConverterFactory {
public:
    bool refuseToMake = false;
    std::optional<PlatformError> conversionFailure;
    // Frames each conversion writes; all it can when unset.
    std::optional<std::uint32_t> framesToWrite;
    float leftValue = 0.25f;
    float rightValue = -0.5f;
    std::shared_ptr<StandinConverterLog> log = std::make_shared<StandinConverterLog>();

    std::unique_ptr<AudioConverter> makeConverter(const PcmFormat& from, const PcmFormat& to) override;
};

}  // namespace loudnest::capture::standin
