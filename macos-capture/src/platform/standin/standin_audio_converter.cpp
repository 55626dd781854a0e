/*
 * Plays a converter from the factory's script: it polls its input, logs what it saw, then fails or
 * writes constant values.
 */
#include "platform/standin/standin_audio_converter.h"

#include <algorithm>

namespace loudnest::capture::standin {

namespace {

class StandinAudioConverter final : public AudioConverter {
public:
    // Holds the factory by reference, so the factory must outlive its converters, and changes to
    // its fields apply from the next conversion.
    explicit StandinAudioConverter(const StandinAudioConverterFactory& script) : script_(script) {}

    std::optional<PlatformError> convert(PcmBuffer& output, const ConverterInputBlock& input) override {
        StandinConversion conversion;
        conversion.outputCapacity = output.frameCapacity();
        // Asks twice, as a converter that wants more would.
        for (int call = 0; call < 2; ++call) {
            ConverterInputStatus status = ConverterInputStatus::endOfStream;
            const PcmBuffer* buffer = input(status);
            ++conversion.inputCalls;
            if (status == ConverterInputStatus::haveData && buffer) conversion.inputFrames += buffer->frameLength();
        }
        // Logged before the scripted failure is returned, so failed conversions are counted too.
        script_.log->conversions.push_back(conversion);
        if (script_.conversionFailure) return script_.conversionFailure;

        // The scripted count is capped by the output's room: 1000 frames asked with a capacity of
        // 480 writes 480.
        const std::uint32_t frames = std::min(script_.framesToWrite.value_or(output.frameCapacity()), output.frameCapacity());
        const auto planes = output.floatChannelData();
        for (std::uint32_t i = 0; i < frames; ++i) {
            planes[0][i] = script_.leftValue;
            // A mono output gets the left value alone; channels past the second are not written.
            if (planes.size() > 1) planes[1][i] = script_.rightValue;
        }
        output.setFrameLength(frames);
        return std::nullopt;
    }

private:
    const StandinAudioConverterFactory& script_;
};

}  // namespace

std::unique_ptr<AudioConverter> StandinAudioConverterFactory::makeConverter(const PcmFormat& from, const PcmFormat& to) {
    // Recorded before the refusal, so refused requests also appear in the log.
    log->made.emplace_back(from, to);
    if (refuseToMake) return nullptr;
    return std::make_unique<StandinAudioConverter>(*this);
}

}  // namespace loudnest::capture::standin
